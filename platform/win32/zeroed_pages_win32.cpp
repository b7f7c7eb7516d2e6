// Pages that come zeroed from the system.
#include <windows.h>

#include "norvale/platform/zeroed_pages.h"

namespace nv::platform {

ZeroedPages::ZeroedPages(size_t size) {
  data_ = static_cast<char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (data_) size_ = size;
}

ZeroedPages::~ZeroedPages() {
  if (data_) ::VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace nv::platform
