// A large zero-filled buffer taken straight from the system's page allocator: its pages
// cost nothing until they are touched, each time it is made. (A C library heap may hand a
// block of this size back out of its own pool, and then clear all of it first.)
#pragma once
#include <cstddef>

namespace nv::platform {

class ZeroedPages {
 public:
  explicit ZeroedPages(size_t size);
  ~ZeroedPages();
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  // nullptr when the system had no room.
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace nv::platform
