// Access lists that admit the calling user alone, for the files and folders that are
// theirs only (logs, temporary folders, state files).
#pragma once
#include <windows.h>

#include <string>

namespace nv::platform::win32 {

// The calling user's SID as text ("S-1-5-21-..."), "OW" (the owner) when it cannot be read.
std::wstring user_sid();

// Full access for this user, none inherited, nobody else. The user is named by their
// own SID rather than as "the owner": Wine turns only that into the file's mode (0600).
class OwnerOnly {
 public:
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace nv::platform::win32
