// The user's temporary folder and files created in it safely.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace nv::platform {

// $TMPDIR when set and not empty, else /tmp; always ending in the path separator.
std::string temp_dir();

// A new folder of this user's alone (mode 0700) in the temporary folder, named
// <prefix>.<six characters>: its path, or empty with `error` saying why.
std::string make_temp_folder(const std::string& prefix, std::string* error);

// Opens a file for appending (or truncating) that is this user's alone: regular, owned by
// this user, one name, mode 0600, never reached through a symbolic link (the folder may be
// shared between users). A file under the name that is not (another user's, a hard link,
// one others may read) is never written through: a fresh file takes its place, or, when
// the name cannot be removed, nullptr. An appended file larger than restart_above bytes
// starts afresh. nullptr on failure, with last_error() set.
enum class FileMode { Append, Truncate };
std::FILE* open_private_file(const std::string& path, FileMode mode, uint64_t restart_above = UINT64_MAX);

}  // namespace nv::platform
