// The user's temporary folder and files created in it safely.
#pragma once
#include <cstdio>
#include <string>

namespace nv::platform {

// $TMPDIR when set and not empty, else /tmp; always ending in the path separator.
std::string temp_dir();

// Opens a file for appending (or truncating) with mode 0600, never through a symbolic
// link (the folder may be shared between users). nullptr on failure.
enum class FileMode { Append, Truncate };
std::FILE* open_private_file(const std::string& path, FileMode mode);

}  // namespace nv::platform
