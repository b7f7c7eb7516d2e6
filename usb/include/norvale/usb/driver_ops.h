// Installation and removal steps shared by the driver families.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "norvale/platform/ini.h"
#include "norvale/usb/families.h"

namespace nv::usb {

// File tables (ended by the vector's end rather than a zero row).
const std::vector<DriverFile>& cdc_files();
const std::vector<DriverFile>& ftdi_files();
const std::vector<DriverFile>& gl24_removal_files();

// INF criteria of the FTDI bus and port INFs for a product id.
InfCriteria ftdi_bus_criteria(uint16_t product);
InfCriteria ftdi_port_criteria(uint16_t product);

// Writes the table's files below `folder` and pre-installs the INFs (or pre-installs
// them from the driver source folder): 0 or InstallDriver's NV_USB_ failures.
int install_2k(DriverFamily& family, const std::vector<DriverFile>& table);
// Writes the table's files below folder/<subfolder>: 0 or NV_USB_FAILED.
int copy_table(const std::vector<DriverFile>& table, const std::string& folder);
// Writes one resource of this library to a file: 0 or NV_USB_FAILED.
int copy_resource_to_file(uint32_t resource, const char* type, const std::string& path);
// Deletes unknown instances (no Class, or "Unknown") below base\<id> for every id.
void check_for_other_device(const std::string& base, const DeviceIdList& ids);

// Whether an INF meets one criterion: the key's value, or, where several lines share
// the key, any line of the section.
bool inf_meets(const nv::platform::IniFile& inf, const InfCriterion& criterion);

// The first installed INF that meets every criterion, or "" when none does (its path
// must fit `capacity` characters).
std::string find_oem_file(const InfCriteria& criteria, size_t capacity = 260);

// Walks every device whose instance id matches a pattern ("@USB\VID_f3d1&PID_0011\*"),
// running `step` on each until one answers non-zero: that answer, 0 at the end, 2 when
// the devices cannot be listed.
int enumerate_devices(const std::vector<std::string>& patterns, const std::function<int(const std::string&)>& step);
// Removes a device from all profiles: 0 removed, 1 removed but a restart is needed, 2 not
// removed.
int remove_callback(const std::string& instance_id);
// Deletes an installed INF and its .pnf companion.
void delete_inf_file(const std::string& path);
// Deletes the table's files from the driver folder, then the folder itself, logging with
// the given prefix ("VX31 Remove", "Remove2kMidge").
void clean_driver_folder(const std::vector<DriverFile>& table, const char* prefix, bool subfolders);

// The system error of the last failed deletion of a zombie removal phase.
uint32_t last_phase_error();

// Said once where a function would change drivers on live Linux.
void log_live_refusal(const char* function);

}  // namespace nv::usb
