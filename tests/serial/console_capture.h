// Console streams of a library under test, captured in memory.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "norvale/link/traits.h"
#include "norvale/platform/temp_dir.h"

namespace nv::test {

// A file of its own in the temporary folder, read back whole: a stream that every C
// library offers, unlike one in memory. A test that ends its process on purpose leaves no
// file behind either: what is still open then is removed at exit (left open, as threads
// may still write to it; where an open file cannot be removed, it stays).
class CapturedStream {
 public:
  CapturedStream() {
    static std::atomic<unsigned> made{0};
    std::random_device random;
    path_ = nv::platform::temp_dir() + "nvtest-console-" + std::to_string(random()) + "-" +
            std::to_string(made++) + ".txt";
    stream_ = std::fopen(path_.c_str(), "w+b");
    std::lock_guard lock(open_mutex());
    auto& files = open_files();
    // After the list is made, so that the list is still there when this runs.
    static const bool cleanup_registered = std::atexit(remove_open_files) == 0;
    (void)cleanup_registered;
    files[this] = path_;
  }
  ~CapturedStream() {
    {
      std::lock_guard lock(open_mutex());
      open_files().erase(this);
    }
    if (stream_) std::fclose(stream_);
    std::remove(path_.c_str());
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* stream() { return stream_; }
  std::string text() {
    if (!stream_) return "<no stream>";
    std::fflush(stream_);
    std::string all;
    std::rewind(stream_);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream_)) > 0;) all.append(chunk, n);
    std::fseek(stream_, 0, SEEK_END);
    return all;
  }

 private:
  static std::mutex& open_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<CapturedStream*, std::string>& open_files() {
    static std::map<CapturedStream*, std::string> files;
    return files;
  }
  static void remove_open_files() {
    std::lock_guard lock(open_mutex());
    for (const auto& [capture, path] : open_files()) std::remove(path.c_str());
  }

  std::string path_;
  std::FILE* stream_ = nullptr;
};

struct CapturedConsole {
  CapturedStream out;
  CapturedStream err;
  nv::link::Console console() { return {out.stream(), err.stream()}; }
};

}  // namespace nv::test
