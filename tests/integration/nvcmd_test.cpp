// nvcmd, the command-line host program, run as a user runs it against the virtual armband:
// a recording saved with --output, progress reported as plain lines when the standard
// error stream is not a terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "harness.h"
#include "norvale/sim/storage_generator.h"

using nv::itest::LiveArmband;
using nv::itest::read_file;
using nv::sim::Model;

namespace {

TEST(Nvcmd, SavesARecordingWithProgress) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 30000, .seed = 9, .serial = 0x77, .corrupt_at = 0});
  a.armband().set_storage(storage);
  char folder[] = "/tmp/nv-nvcmd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string day = std::string(folder) + "/day.txt", err = std::string(folder) + "/err.txt",
                    printed = std::string(folder) + "/out.txt";
  std::string command = std::string(NV_BIN_DIR) + "/nvcmd --library " + NV_BIN_DIR + "/qlserial26.so --port " +
                        a.port() + " --output " + day + " retrieve >" + printed + " 2>" + err;
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(err);

  const std::string saved = read_file(day);
  EXPECT_EQ(saved.rfind("CRB_FILE: 30000 bytes\r\n", 0), 0u) << saved.substr(0, 80);
  EXPECT_EQ(saved, a.send("retrieve")) << "the file holds the reply, whole";
  EXPECT_EQ(read_file(printed), "> retrieve\n") << "the reply went to the file only";

  const std::string progress = read_file(err);
  EXPECT_NE(progress.find("progress:   0% Retrieving data\n"), std::string::npos) << progress;
  EXPECT_NE(progress.find("progress: 100% "), std::string::npos) << progress;
  EXPECT_EQ(progress.find('\r'), std::string::npos) << "no bar drawing into a file";

  // A file that cannot be written is reported before anything is sent.
  command = std::string(NV_BIN_DIR) + "/nvcmd --library " + NV_BIN_DIR + "/qlserial26.so --port " + a.port() +
            " --output " + folder + "/no/such/day.txt noop 2>" + err;
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(read_file(err).find("cannot write"), std::string::npos);
  std::filesystem::remove_all(folder);
}

// On a terminal the progress is one bar redrawn in place. `script` (an essential system
// package) gives the program a pseudo-terminal as its standard streams.
TEST(Nvcmd, DrawsABarOnATerminal) {
  LiveArmband a(Model::VX31);
  a.armband().set_storage(nv::sim::generate_storage({.size = 20000, .seed = 4, .serial = 0x78, .corrupt_at = 0}));
  char folder[] = "/tmp/nv-nvcmd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string day = std::string(folder) + "/day.txt", screen = std::string(folder) + "/screen.txt";
  std::string inner = std::string(NV_BIN_DIR) + "/nvcmd --library " + NV_BIN_DIR + "/qlserial26.so --port " +
                      a.port() + " --output " + day + " retrieve";
  std::string command = "script -qec '" + inner + "' /dev/null >" + screen + " 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(screen);
  const std::string shown = read_file(screen);
  EXPECT_NE(shown.find("\r[" + std::string(40, '#') + "] 100% "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("progress:"), std::string::npos) << "no plain lines on a terminal";
  EXPECT_EQ(read_file(day).rfind("CRB_FILE: 20000 bytes\r\n", 0), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
