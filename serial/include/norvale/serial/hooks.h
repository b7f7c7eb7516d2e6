// The seam through which other software on the machine may answer or change a command
// line before and after its handler runs. Without hook objects every command runs
// unchanged, which is what the plain implementation here does.
#pragma once
#include <cstddef>
#include <cstdint>

namespace nv::serial {

class CommandHooks {
 public:
  // Answers of check(): run the handler (0), pretend success (1), the hook has answered
  // (2), run the handler and then post_process (3); -1 refuses the command.
  enum : int { kRefuse = -1, kRun = 0, kPretend = 1, kAnswered = 2, kRunThenPost = 3 };

  virtual ~CommandHooks() = default;
  virtual void init(const char* /*program name*/) {}
  virtual void cleanup() {}
  virtual int check(int /*argc*/, char** /*argv*/, char* /*out*/, size_t /*outsize*/) { return kRun; }
  virtual int post_process(int /*argc*/, char** /*argv*/, char* /*out*/, size_t /*outsize*/) { return 0; }
  // Answers of get_data(): read the armband (0), the data are in buffer (2: length bytes;
  // total and serial as the stand-in gave them), the stand-in failed (-1).
  enum : int { kDataFailed = -1, kReadArmband = 0, kDataSupplied = 2 };

  // Retrieval data from a stand-in for the armband.
  virtual int get_data(int32_t* /*serial*/, uint32_t* /*total*/, uint32_t* /*length*/, uint8_t* /*buffer*/,
                       size_t /*capacity*/) {
    return kReadArmband;
  }
};

}  // namespace nv::serial
