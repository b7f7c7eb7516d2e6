/*
 * Builds a security descriptor whose protected access list grants full access to the calling
 * user's SID alone, taken from the process token by user_sid(). OwnerOnly owns that descriptor and
 * frees it with LocalFree; get() returns the attributes only when the descriptor was built, and
 * null otherwise.
 */
#include "owner_only.h"

#include <sddl.h>

#include <vector>

namespace nv::platform::win32 {

std::wstring user_sid() {
  std::wstring text = L"OW";
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return text;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  wchar_t* sid = nullptr;
  if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    ::LocalFree(sid);
  }
  ::CloseHandle(token);
  return text;
}

OwnerOnly::OwnerOnly() {
  // In this SDDL text, "P" blocks inherited entries and "FA" is full file access; if the SID can't
  // be read, "OW" stands in for the owner.
  std::wstring sddl = L"D:P(A;;FA;;;" + user_sid() + L")";
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
  }
}

OwnerOnly::~OwnerOnly() {
  if (descriptor_) ::LocalFree(descriptor_);
}

}  // namespace nv::platform::win32
