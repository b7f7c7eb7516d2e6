// The armband's USB hardware as driver families: each knows its device ids, how to list
// its ports, and how to install, check and remove its driver package. A DriverSet is the
// families a driver mode chooses, answering as one.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "norvale/usb.h"

namespace nv::usb {

struct DeviceId {
  std::string key_name;  // "Vid_f3d1&Pid_0011": the device's key below Enum\USB
  std::string pattern = "*";
  uint16_t vendor = 0;
  uint16_t product = 0;
  bool operator==(const DeviceId&) const = default;
};
using DeviceIdList = std::vector<DeviceId>;

DeviceId make_device_id(uint16_t product);

// (port number, port type) in ascending port order, one pair per port: the first family
// that reports a port fixes its type.
class PortList {
 public:
  void add(uint32_t port, int32_t type);
  const std::vector<std::pair<uint32_t, int32_t>>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<uint32_t, int32_t>> entries_;
};

// One row of a family's file table: a resource written out as a file.
struct DriverFile {
  uint32_t resource;
  const char* type;
  const char* file;  // relative, '/' between folders
  bool preinstall;
};

// (section, key, value) triples that an installed INF must all satisfy.
struct InfCriterion {
  std::string section, key, value;
};
using InfCriteria = std::vector<InfCriterion>;

class DriverFamily {
 public:
  virtual ~DriverFamily() = default;

  // Operations each family provides. Results as the exported functions give them.
  virtual int copy_files(const std::string& folder) = 0;
  virtual int get_ports(PortList& ports, bool armband) = 0;
  virtual int install() = 0;
  virtual int is_current() = 0;
  virtual int remove() = 0;
  virtual std::string source_subfolder() const { return "Win2KXPVista"; }
  virtual int is_loaded_for(const DeviceIdList& ids) = 0;
  virtual int is_zombied_for(const DeviceIdList& ids) = 0;
  virtual int remove_zombies_phase1(const DeviceIdList& ids) = 0;
  virtual int remove_zombies_phase2(const DeviceIdList& ids) = 0;
  virtual const DeviceIdList& armband_ids() const = 0;
  virtual const DeviceIdList& wireless_ids() const = 0;
  virtual int32_t port_type() const = 0;

  // Written once, in terms of the above.
  int is_loaded();
  int is_armband_loaded();
  int is_wireless_loaded();
  int is_armband_zombied() { return is_zombied_for(armband_ids()); }
  int is_wireless_zombied() { return is_zombied_for(wireless_ids()); }
  int remove_armband_zombie() { return remove_zombie(armband_ids()); }
  int remove_wireless_zombie() { return remove_zombie(wireless_ids()); }

 private:
  int remove_zombie(const DeviceIdList& ids);
};

// ---------------------------------------------------------------------------------------
// The FTDI-based families (GL24, Midge, and the wireless communicator they share).

class FtdiFamily : public DriverFamily {
 public:
  int remove() final { return remove_in_round(1); }
  // The two FTDI families remove each other too, when the other is current. `round`
  // counts the removals on the way in (the caller's is 1), so that a stuck INF cannot
  // make them call each other for ever.
  virtual int remove_in_round(int round) = 0;
  int get_ports(PortList& ports, bool armband) override;
  int is_loaded_for(const DeviceIdList& ids) override;
  int is_zombied_for(const DeviceIdList& ids) override;
  int remove_zombies_phase1(const DeviceIdList& ids) override;
  int remove_zombies_phase2(const DeviceIdList& ids) override;

 protected:
  // The removal shared by both FTDI families (their own ids, criteria and table).
  int remove_ftdi(const InfCriteria& bus, const InfCriteria& port, const std::vector<DriverFile>& removal_table);
  // Keys of Enum\FTDIBUS that belong to the ids.
  std::vector<std::string> ftdibus_keys(const DeviceIdList& ids);
};

class DriverMidge : public FtdiFamily {
 public:
  DriverMidge();
  int copy_files(const std::string& folder) override;
  int install() override;
  int is_current() override;
  int remove_in_round(int round) override;
  const DeviceIdList& armband_ids() const override { return armband_; }
  const DeviceIdList& wireless_ids() const override { return wireless_; }
  int32_t port_type() const override { return NV_PORT_TYPE_MIDGE; }

 private:
  DeviceIdList armband_, wireless_;
};

class DriverGL24 : public FtdiFamily {
 public:
  DriverGL24();
  int copy_files(const std::string& folder) override { return midge_.copy_files(folder); }
  int get_ports(PortList& ports, bool armband) override;
  int install() override { return midge_.install(); }
  int is_current() override;
  int remove_in_round(int round) override;
  const DeviceIdList& armband_ids() const override { return armband_; }
  const DeviceIdList& wireless_ids() const override { return wireless_; }
  int32_t port_type() const override { return NV_PORT_TYPE_GL24; }

  // Sets the FTDI driver's mode bit in every instance's ConfigData and reloads the
  // driver for attached devices: the number of instances changed, or -1.
  int fix_driver_mode(bool armband);
  // Whether the FTDI bus service runs the instance of that id now.
  bool is_currently_attached(const std::string& id_key, const std::string& instance);

 private:
  DeviceIdList armband_, wireless_;
  DriverMidge midge_;
};

// ---------------------------------------------------------------------------------------
// The CDC families (VX35, VX31) served by the system's own USB serial driver.

class CdcFamily : public DriverFamily {
 public:
  int copy_files(const std::string& folder) override;
  int get_ports(PortList& ports, bool armband) override;
  int install() override;
  int is_current() override;
  int remove() override;
  int is_loaded_for(const DeviceIdList& ids) override;
  int is_zombied_for(const DeviceIdList& ids) override;
  int remove_zombies_phase1(const DeviceIdList& ids) override;
  int remove_zombies_phase2(const DeviceIdList&) override { return 0; }
  const DeviceIdList& armband_ids() const override { return armband_; }
  int32_t port_type() const override { return type_; }

 protected:
  CdcFamily(int32_t type, uint16_t product, const char* name);
  InfCriteria criteria() const;
  DeviceIdList armband_;
  int32_t type_;
  uint16_t product_;
  const char* name_;  // "VX35", "VX31": in the log texts
};

class DriverVX35 : public CdcFamily {
 public:
  DriverVX35() : CdcFamily(NV_PORT_TYPE_VX35, 0x0010, "VX35") {}
  const DeviceIdList& wireless_ids() const override { return wireless_; }

 private:
  DeviceIdList wireless_;  // none
};

class DriverVX31 : public CdcFamily {
 public:
  DriverVX31();
  int get_ports(PortList& ports, bool armband) override;
  int install() override;
  int is_current() override;
  int remove() override;
  int is_loaded_for(const DeviceIdList& ids) override;
  int is_zombied_for(const DeviceIdList& ids) override;
  int remove_zombies_phase1(const DeviceIdList& ids) override;
  int remove_zombies_phase2(const DeviceIdList& ids) override;
  const DeviceIdList& wireless_ids() const override { return wireless_; }

 private:
  DeviceIdList wireless_;
  DriverMidge midge_;  // everything about the wireless communicator
};

// ---------------------------------------------------------------------------------------

class DriverSet {
 public:
  enum class Rule { All, Any };
  DriverSet(Rule rule) : rule_(rule) {}
  void add(std::unique_ptr<DriverFamily> family) { members_.push_back(std::move(family)); }
  bool empty() const { return members_.empty(); }
  Rule rule() const { return rule_; }

  int copy_files(const std::string& folder);
  int get_ports(PortList& ports, bool armband);
  int install();
  int remove();
  int remove_armband_zombie();
  int remove_wireless_zombie();
  int is_current();
  int is_loaded();
  int is_armband_loaded();
  int is_wireless_loaded();
  int is_armband_zombied();
  int is_wireless_zombied();

 private:
  int combine(int (DriverFamily::*question)());
  int run_all(int (DriverFamily::*operation)());
  Rule rule_;
  std::vector<std::unique_ptr<DriverFamily>> members_;
};

// The set a driver mode chooses (logs an unknown combination or no family).
std::unique_ptr<DriverSet> make_driver_set(uint32_t mode);

}  // namespace nv::usb
