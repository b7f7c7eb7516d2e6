// What the Windows backend does not do yet: device set-up (SetupAPI). Each answers "not
// supported" (50) so that callers report it as they report any refusal of the system.
// Also the page allocator and the administrator check, which are small.
#include <windows.h>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/zeroed_pages.h"

namespace nv::platform {
namespace {

uint32_t not_supported() {
  set_last_error(kErrNotSupported);
  return kErrNotSupported;
}

}  // namespace

ZeroedPages::ZeroedPages(size_t size) {
  data_ = static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (data_) size_ = size;
}

ZeroedPages::~ZeroedPages() {
  if (data_) ::VirtualFree(data_, 0, MEM_RELEASE);
}

uint32_t list_devices(std::vector<std::string>& instance_ids) {
  instance_ids.clear();
  return not_supported();
}
uint32_t open_device(const std::string&) { return not_supported(); }
uint32_t add_device(const std::string&, const std::string&, const std::string&, const std::string&) {
  return not_supported();
}
uint32_t remove_device(const std::string&, bool& needs_restart) {
  needs_restart = false;
  return not_supported();
}
uint32_t copy_oem_inf(const std::string&, std::string*) { return not_supported(); }
std::vector<InstalledInf> installed_infs() { return {}; }
bool hardware_install_pending() { return false; }

bool user_is_administrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  ::FreeSid(administrators);
  return member != FALSE;
}


}  // namespace nv::platform
