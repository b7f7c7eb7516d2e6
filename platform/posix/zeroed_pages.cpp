/*
 * Maps private anonymous pages, readable and writable, which the system hands out zero-filled, and
 * unmaps them on destruction.
 */
#include "norvale/platform/zeroed_pages.h"

#include <sys/mman.h>

namespace nv::platform {

ZeroedPages::ZeroedPages(size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  data_ = static_cast<char*>(pages);
  size_ = size;
}

ZeroedPages::~ZeroedPages() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace nv::platform
