// Files that must outlive a run (the upgrade journal): the user's state folder, and whole
// files in it that are this user's alone, replaced atomically so that a reader never sees
// half of one, whatever happens to the writer.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace nv::platform {

// $XDG_STATE_HOME/norvale/ when that variable holds an absolute path, else
// $HOME/.local/state/norvale/; empty when neither names a folder. Ends in the path
// separator; not created here.
std::string state_dir();

// Replaces the file at `path` with `bytes`, whole or not at all: a new file (mode 0600)
// beside it, written and synced, then renamed over the name. The folder is created
// (mode 0700, with its parents) when missing. False with `reason` ("cannot create ...:
// Permission denied") and last_error() set.
bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& reason);
// The name of the new file that write_file_atomically(path, ...) writes before the rename
// (a program ended half-way removes it).
std::string replacement_name(const std::string& path);

// Creates `folder` and every missing parent with mode 0700; folders already there are
// left as they are. False with `reason` when it cannot be made or is no folder.
bool make_state_folders(const std::string& folder, std::string& reason);

enum class PrivateRead {
  Read,
  Missing,     // no file under the name
  NotOwned,    // another user's file: never read
  NotRegular,  // a symbolic link, folder, FIFO or device: never read
  TooLarge,    // more than the limit
  Failed,      // could not be read; `reason` says why
};

// Reads a whole file that belongs to this user, never through a symbolic link and never
// blocking on a FIFO. `reason` describes every outcome but Read.
PrivateRead read_private_file(const std::string& path, size_t limit, std::string& bytes, std::string& reason);

// Removes the name; true when it is gone, also when it was never there.
bool remove_file(const std::string& path, std::string& reason);

// A new file under the name, opened for writing in binary: nullptr (errno set) when anything,
// a link too, is under the name already.
std::FILE* create_new_file(const std::string& path);

}  // namespace nv::platform
