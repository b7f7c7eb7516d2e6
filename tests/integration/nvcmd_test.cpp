// nvcmd, the command-line host program, run as a user runs it against the virtual armband:
// a recording saved with --output, progress reported as plain lines when the standard
// error stream is not a terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "norvale/stored/stored_export.h"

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

namespace {

std::string nvcmd(const LiveArmband& a, const std::string& arguments, const std::string& err) {
  return std::string(NV_BIN_DIR) + "/nvcmd --library " + NV_BIN_DIR + "/qlserial26.so --port " + a.port() + " " +
         arguments + " 2>" + err;
}

// A full VX31: 8388608 bytes, more than the library's retrieval buffer, fetched whole in
// parts; the export text, the archive's storage image and the EDF+ files all hold it.
TEST(Nvcmd, RetrievesAFullArmbandWhole) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 8u << 20, .seed = 17, .serial = 0x79, .session_bytes = 400000});
  a.armband().set_storage(storage);
  char folder[] = "/tmp/nv-nvcmd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string f = folder, err = f + "/err.txt";
  ASSERT_EQ(std::system(nvcmd(a, "--output " + f + "/day.txt --sqlite " + f + "/a.db --edf " + f + "/edf retrieve >" +
                                      f + "/out.txt", err).c_str()), 0)
      << read_file(err);
  std::string expected = "CRB_FILE: 8388608 bytes\r\n";
  nv::stored::ExportSettings settings;
  settings.serial = 3100788;
  nv::stored::export_text(storage.data(), storage.size(), expected, settings);
  EXPECT_TRUE(read_file(f + "/day.txt") == expected) << "the export text of the whole storage";
  EXPECT_NE(read_file(err).find("retrieved 8388608 bytes of 8388608"), std::string::npos) << read_file(err);

  std::string query = "sqlite3 " + f + "/a.db \"SELECT writefile('" + f + "/image.bin', bytes) FROM storage_images\" >/dev/null";
  ASSERT_EQ(std::system(query.c_str()), 0);
  EXPECT_TRUE(read_file(f + "/image.bin") == std::string(storage.begin(), storage.end())) << "the archive holds it all";
  size_t sessions = 0, files = 0;
  for (size_t at = expected.find("HRTBEAT "); at != std::string::npos; at = expected.find("HRTBEAT ", at + 1)) ++sessions;
  for (const auto& entry : std::filesystem::directory_iterator(f + "/edf")) files += entry.path().extension() == ".edf";
  EXPECT_EQ(files, sessions);
  EXPECT_GE(sessions, 20u);
  std::filesystem::remove_all(folder);
}

// A stream that stops decoding: the sessions before it are exported and the user is
// told where it stopped; a saved text converts later to the same archive sessions.
TEST(Nvcmd, TellsWhereDecodingStoppedAndConvertsSavedTexts) {
  LiveArmband a(Model::VX35);
  auto storage = nv::sim::generate_storage({.size = 40000, .seed = 3, .serial = 0x80, .corrupt_at = 30000});
  a.armband().set_storage(storage);
  char folder[] = "/tmp/nv-nvcmd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string f = folder, err = f + "/err.txt";
  ASSERT_EQ(std::system(nvcmd(a, "--output " + f + "/day.txt --csv " + f + "/csv retrieve", err).c_str()), 0)
      << read_file(err);
  const std::string said = read_file(err);
  size_t at = said.find("decoding stopped at byte ");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string text = read_file(f + "/day.txt");
  size_t address = text.find("ERROR-ADDRESS");
  ASSERT_NE(address, std::string::npos);
  EXPECT_EQ(std::stoul(said.substr(at + 25)), std::stoul(text.substr(address + 13, 8), nullptr, 16));
  EXPECT_TRUE(std::filesystem::exists(f + "/csv")) << "the sessions before it were exported";

  // The saved text, converted: its sessions go into an archive; a second conversion adds none.
  for (const char* added : {"sessions added", "0 sessions added"}) {
    std::string command = std::string(NV_BIN_DIR) + "/nvcmd convert " + f + "/day.txt --sqlite " + f + "/a.db 2>" + err;
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(err);
    EXPECT_NE(read_file(err).find(added), std::string::npos) << read_file(err);
  }
  // What is not an export text is refused with its line.
  std::ofstream(f + "/bad.txt") << "CRB_FILE: 10 bytes\r\nhello\r\n";
  std::string command = std::string(NV_BIN_DIR) + "/nvcmd convert " + f + "/bad.txt --sqlite " + f + "/a.db 2>" + err;
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(read_file(err).find("line 2: "), std::string::npos) << read_file(err);
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

int exit_status_of(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Replies on the standard output, failures on the standard error; "quit" and "exit" end
// the lines read, at a terminal or from a pipe; the exit status says whether a command
// failed, interactive or not, and a bad command line is 64 as for every Norvale program.
TEST(Nvcmd, EndsOnQuitAndTellsFailuresApartWithTheSharedStatuses) {
  LiveArmband a(Model::VX31);
  char folder[] = "/tmp/nv-nvcmd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string f = folder, err = f + "/err.txt", out = f + "/out.txt";
  const std::string program = std::string(NV_BIN_DIR) + "/nvcmd --library " + NV_BIN_DIR + "/qlserial26.so";

  // Piped: the lines after "quit" are not run.
  std::ofstream(f + "/lines.txt") << "get version\nquit\nget battery\n";
  EXPECT_EQ(exit_status_of(program + " --port " + a.port() + " <" + f + "/lines.txt >" + out + " 2>" + err), 0)
      << read_file(err);
  EXPECT_NE(read_file(out).find("Version: "), std::string::npos) << read_file(out);
  EXPECT_EQ(read_file(out).find("get battery"), std::string::npos) << read_file(out);

  // A port that does not open: the reason on the standard error, nothing of it on the
  // standard output but the command's head line, exit status 1.
  EXPECT_EQ(exit_status_of(program + " --port " + f + "/no-such-port \"get version\" >" + out + " 2>" + err), 1);
  EXPECT_EQ(read_file(out), "> get version\n");
  EXPECT_NE(read_file(err).find("nvcmd: the port could not be opened"), std::string::npos) << read_file(err);
  EXPECT_EQ(exit_status_of(program + " --port " + f + "/no-such-port --list \"get version\" >" + out + " 2>" + err), 1);
  EXPECT_EQ(read_file(out), "> get version\n");
  EXPECT_NE(read_file(err).find("nvcmd: get version: not sent"), std::string::npos) << read_file(err);

  // At a terminal (`script` gives it one): "exit" ends the session (without it the program
  // would wait for more), and a failed command makes the status 1.
  for (auto [port, lines, status] : {std::tuple{a.port(), "get version\\nexit\\n", 0},
                                     {f + "/no-such-port", "get version\\nEXIT\\n", 1}}) {
    std::string inner = "XDG_STATE_HOME=" + f + "/state " + program + " --port " + port;
    std::string command = "printf '" + std::string(lines) + "' | timeout 60 script -qec '" + inner + "' /dev/null >" +
                          out + " 2>&1";
    EXPECT_EQ(exit_status_of(command), status) << port << "\n" << read_file(out);
  }

  // The command line itself.
  EXPECT_EQ(exit_status_of(program + " --no-such-option 2>" + err), 64);
  EXPECT_EQ(exit_status_of(program + " --version >" + out), 0);
  EXPECT_EQ(read_file(out).rfind("nvcmd ", 0), 0u) << read_file(out);
  std::filesystem::remove_all(folder);
}

}  // namespace
