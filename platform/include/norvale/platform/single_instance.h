// One running instance of a program per user: a lock file in the user's own runtime
// folder (own_folder.h), held by the process for as long as it lives. The system lets go
// of it when the process ends however it ends, so a killed instance leaves nothing that
// counts, and what a file under the name holds does not matter.
#pragma once
#include <cstdint>
#include <string>

namespace nv::platform {

class InstanceLock {
 public:
  enum class Claim {
    Ours,           // this process holds the lock now
    HeldElsewhere,  // another live process of this user holds it
    Unavailable,    // no lock could be made (last_error() says why)
  };

  InstanceLock() = default;
  ~InstanceLock();  // lets go
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // A file under the name that this user cannot open, that is not a regular file of this
  // user's own closed to others (others could hold the lock through it), or a link is taken
  // away and made afresh with mode 0600.
  Claim claim(const std::string& path);

 private:
#ifdef _WIN32
  intptr_t mutex_ = 0;  // the named mutex held instead of a locked file
#else
  int fd_ = -1;
#endif
};

// Whether the process at the other end of a connected local (Unix domain) socket runs as
// this user. False when that cannot be told.
bool peer_is_this_user(intptr_t socket_descriptor);

}  // namespace nv::platform
