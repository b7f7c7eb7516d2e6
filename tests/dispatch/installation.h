// A folder laid out as an installed system for the dispatch libraries: copies of the
// chosen libraries under the names that the string tables ask for, nothing else. The test
// program lives elsewhere and no search path names the folder, so whatever a dispatch
// library finds there it finds by looking next to itself. TMPDIR points here while the
// installation lives, so the diagnostic logs land here too.
#pragma once
#include <string>
#include <vector>

#include "../platform/test_support.h"

namespace nvtest {

// A built file: a deliverable of bin/ ("qlcomm5.so") or a stub ("stub_qlusb5.so").
std::string deliverable(const std::string& file);
std::string stub(const std::string& file);

class Installation {
 public:
  Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Copies source to the folder under name.
  void add(const std::string& source, const std::string& name);
  void remove(const std::string& name);
  // A file under name that is no loadable library.
  void add_garbage(const std::string& name);

  // The messages of a diagnostic log ("nvcomm.txt"), without their time prefix.
  std::vector<std::string> log(const std::string& name) const;
  // The calls the stubs noted since the last look, one line each.
  std::vector<std::string> take_calls();

 private:
  TempFolder folder_;
  std::string dir_;
  ScopedEnv tmpdir_;
  ScopedEnv call_log_;
};

// True when the file is mapped into this process (a library still loaded).
bool is_mapped(const std::string& path);

// True when some line contains the text.
bool has_line(const std::vector<std::string>& lines, const std::string& text);

}  // namespace nvtest
