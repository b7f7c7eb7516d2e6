// The entry points: opening the port, reply copying, command lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norvale/link/bytes.h"
#include "norvale/serial/command_list.h"
#include "library_bench.h"
#include "norvale/platform/last_error.h"

using namespace nv::link;
using namespace nv::serial;
using nv::test::Block;
using nv::test::Bytes;

namespace {

using Entry = nv::test::LibraryBench;

void answer_noop(nv::test::ScriptedArmband& armband) {
  // Every command is answered with 2 in byte 2, so a noop replies "Glimmer2 found.\r\n". That text
  // is 17 characters, which is why successful calls return 17.
  armband.answer([](const Block&, Block& r) { r[2] = 2; });
}

}  // namespace

TEST(SendCommand, PortNamesAndOpenFailures) {
  Entry e;
  answer_noop(e.armband);
  char out[64];
  // A plain port name and one with the "\\.\" prefix both reach the scripted port.
  EXPECT_EQ(result_code(e.lib.send_command("COM5", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 60)), 17);
  EXPECT_EQ(result_code(e.lib.send_command("\\\\.\\COM5", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 60)), 17);
  EXPECT_EQ(e.armband.opens(), 2) << "each call opens and closes the port";
  EXPECT_FALSE(e.armband.is_open());

  // A name that is too long, or a null name, returns -2 before any open. A port that fails to open
  // also returns -2, leaves the library's port closed and starts no radio reader.
  EXPECT_EQ(result_code(e.lib.send_command("COM5678901234567", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 60)), -2);
  EXPECT_EQ(result_code(e.lib.send_command(nullptr, 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 60)), -2);
  EXPECT_EQ(e.armband.opens(), 2) << "a name that is too long touches no device";
  EXPECT_EQ(result_code(e.lib.send_command("COM99", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 60)), -2);
  EXPECT_FALSE(e.lib.port_open());
  EXPECT_FALSE(e.lib.packets().radio().is_open()) << "no reader thread is left behind";
}

TEST(SendCommand, ReplyLengthAgainstTheCallersBuffer) {
  Entry e;
  answer_noop(e.armband);
  const std::string reply = "Glimmer2 found.\r\n";
  std::string out(64, '#');
  // Exactly outlen characters: copied whole, NUL at out[outlen].
  ASSERT_EQ(result_code(e.lib.send_command("COM5", 14, 0xFFFFFFFF, 0, nullptr, "noop", out.data(), 17)), 17);
  EXPECT_EQ(out.substr(0, 17), reply);
  EXPECT_EQ(out[17], '\0');
  EXPECT_EQ(out[18], '#');
  // One character less: -4 and nothing copied.
  std::string small(64, '#');
  EXPECT_EQ(result_code(e.lib.send_command("COM5", 14, 0xFFFFFFFF, 0, nullptr, "noop", small.data(), 16)), -4);
  EXPECT_EQ(small, std::string(64, '#'));
}

TEST(SendCommand, CallbackIsRegisteredOnlyForTheCall) {
  Entry e;
  answer_noop(e.armband);
  static int calls;
  calls = 0;
  // The lambda captures nothing, so it converts to the plain function pointer `ProgressCallback`.
  // It adds each reported percent to `calls`.
  ProgressCallback cb = [](int32_t, int32_t percent, const char*, int32_t) {
    calls += percent;
    return 0;
  };
  char out[64];
  result_code(e.lib.send_command("COM5", 14, 0xFFFFFFFF, 0, cb, "noop", out, 60));
  // The callback given to `send_command` is gone once that call returns. This report returns 0 and
  // adds nothing, so `calls` is still 0 before the next lines.
  EXPECT_EQ(e.lib.progress_report(0, 50, nullptr, 0), 0) << "cleared after the call";
  e.lib.register_callback(cb);
  // The range is 20 to 60, so 50 percent maps to 20 + 50 × (60 − 20) / 100 = 40.
  e.lib.progress_range(20, 60);
  e.lib.progress_report(0, 50, "Retrieving data", 0);
  EXPECT_EQ(calls, 40);
  e.lib.register_callback(nullptr);
}

namespace {
// A progress callback that calls back into the library that is calling it.
struct Reentry {
  // These are static because a `ProgressCallback` is a bare function pointer with no context to
  // carry the library or the results.
  static inline ProtocolLibrary* lib = nullptr;
  static inline int32_t inner_result = 0;
  static inline uint32_t inner_error = 0;
  static int progress(int32_t, int32_t, const char*, int32_t) {
    char out[64];
    inner_result = result_code(lib->send_command("COM5", 14, 0xFFFFFFFF, 0, nullptr, "noop", out, 60));
    inner_error = nv::platform::last_error();
    return 0;
  }
};
// Reports progress from inside every command, as long commands do.
struct ReportingHooks : CommandHooks {
  ProtocolLibrary* lib = nullptr;
  // Runs before each command: it reports progress, which calls `Reentry::progress` while the outer
  // call is active, and then lets the command run.
  int check(int, char**, char*, size_t) override {
    lib->progress_report(0, 50, "working", 0);
    return kRun;
  }
};
}  // namespace

TEST(SendCommand, ACallFromItsOwnProgressCallbackFailsAtOnceInsteadOfWaitingForever) {
  Entry e;
  answer_noop(e.armband);
  auto hooks = std::make_unique<ReportingHooks>();
  hooks->lib = &e.lib;
  e.lib.set_hooks(std::move(hooks));
  Reentry::lib = &e.lib;
  Reentry::inner_result = 0;
  char out[64];
  // The outer call still succeeds. The nested call returns -1 at once with `kErrBusy` and never
  // opens the port.
  EXPECT_EQ(result_code(e.lib.send_command("COM5", 14, 0xFFFFFFFF, 0, Reentry::progress, "noop", out, 60)), 17);
  EXPECT_EQ(Reentry::inner_result, -1);
  EXPECT_EQ(Reentry::inner_error, nv::platform::kErrBusy);
  EXPECT_EQ(e.armband.opens(), 1) << "the inner call touched nothing";
}

TEST(DebugEntryPoints, KeptForOldCallers) {
  Entry e;
  ProgressCallback cb = [](int32_t, int32_t, const char*, int32_t) { return 0; };
  // Without a callback, `debug_armband` returns -3 and opens nothing. With one it opens once and
  // returns -1, and an unopenable port gives -2. `debug_stream` returns 0 only with the second
  // argument set to 1 and a callback.
  EXPECT_EQ(result_code(e.lib.debug_armband("COM5", 14, 0, nullptr)), -3);
  EXPECT_EQ(e.armband.opens(), 0);
  EXPECT_EQ(result_code(e.lib.debug_armband("COM5", 14, 0, cb)), -1);
  EXPECT_EQ(e.armband.opens(), 1);
  EXPECT_EQ(result_code(e.lib.debug_armband("COM99", 14, 0, cb)), -2);
  EXPECT_EQ(result_code(e.lib.debug_stream(0, 0, 0, cb)), -1);
  EXPECT_EQ(result_code(e.lib.debug_stream(0, 1, 0, nullptr)), -1);
  EXPECT_EQ(result_code(e.lib.debug_stream(0, 1, 0, cb)), 0);
}

TEST(CommandListOps, GrowAddAndFree) {
  CommandList list;
  nv::cmdlist::create(&list);
  // An empty or null command is rejected with -1. `add` returns the new entry's index, and after
  // 26 adds the capacity stands at 50.
  EXPECT_EQ(nv::cmdlist::add(&list, "", 0, 0, 0), -1);
  EXPECT_EQ(nv::cmdlist::add(&list, nullptr, 0, 0, 0), -1);
  for (int i = 0; i < 26; ++i) ASSERT_EQ(nv::cmdlist::add(&list, "noop", i, 0, 0), i);
  EXPECT_EQ(list.capacity, 50);
  EXPECT_EQ(list.entries[25].callerValue, 25);
  EXPECT_EQ(nv::cmdlist::reply(&list, 0), nullptr);
  // Index 26 equals the count, so it is out of range. A second reply for the same entry replaces
  // the first.
  EXPECT_EQ(nv::cmdlist::set_reply(&list, 26, "x"), -1);
  EXPECT_EQ(nv::cmdlist::set_reply(&list, 0, nullptr), -1);
  EXPECT_EQ(nv::cmdlist::set_reply(&list, 0, "first"), 0);
  EXPECT_EQ(nv::cmdlist::set_reply(&list, 0, "second"), 0);
  EXPECT_STREQ(nv::cmdlist::reply(&list, 0), "second");
  EXPECT_EQ(nv::cmdlist::command(&list, -1), nullptr);
  EXPECT_EQ(nv::cmdlist::flags(&list, 99), 0u);
  // `destroy` resets both the count and the entries pointer.
  nv::cmdlist::destroy(&list);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.entries, nullptr);
}

namespace {
struct ListRun {
  Entry e;
  CommandList list;
  ListRun() { nv::cmdlist::create(&list); }
  ~ListRun() { nv::cmdlist::destroy(&list); }
  void add(const char* command, uint32_t flags = 0, uint32_t mask = 0) { nv::cmdlist::add(&list, command, 0, flags, mask); }
  // `send_commands` runs the whole list over one opening of the port. Its result is checked as a
  // count of entries in the tests below.
  int32_t run() { return result_code(e.lib.send_commands("COM5", 14, 0xFFFFFFFF, 0, nullptr, &list)); }
  int32_t status(int i) const { return list.entries[i].status; }
  const char* reply(int i) const { return list.entries[i].reply; }
};

// Answers NOOP, PARAMGET capabilities (108) with the given word, refuses anything else.
void answer_with_capabilities(nv::test::ScriptedArmband& armband, uint32_t capabilities, int* capability_queries) {
  // The reply answers noop with 2 and capabilities (code 108) with the word little-endian in bytes
  // 2–5, echoing 108 into byte 46. For any other command, bytes 48, 4 and 12 are set to 0xFF, the
  // bytes the other tests use to refuse PARAMGET, NOOP and FILE.
  armband.answer([=](const Block& cmd, Block& r) {
    if ((cmd[0] & 0x7F) == CRB_NOOP) {
      r[2] = 2;
    } else if ((cmd[0] & 0x7F) == CRB_PARAMGET && cmd[2] == 108) {
      ++*capability_queries;
      for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<uint8_t>(capabilities >> (8 * i));
      r[46] = 108;
    } else {
      r[48] = 0xFF;
      r[4] = 0xFF;
      r[12] = 0xFF;
    }
  });
}
}  // namespace

TEST(SendCommands, RunsTheListOverOneOpening) {
  ListRun t;
  int queries = 0;
  // The capability word is 0x0A. Mask 0x08 and mask 0x02 are set in it, so those entries run. Mask
  // 0x20 is not, so that entry is skipped with status -2 and no reply.
  answer_with_capabilities(t.e.armband, 0x0A, &queries);
  t.add("noop");
  t.add("get capabilities");
  t.add("noop", CL_NEEDS_CAPABILITY, 0x08);
  t.add("noop", CL_NEEDS_CAPABILITY, 0x20);
  t.add("noop", CL_NEEDS_CAPABILITY, 0x02);
  EXPECT_EQ(t.run(), 5);
  EXPECT_EQ(t.e.armband.opens(), 1);
  EXPECT_EQ(queries, 2) << "one query for the run, one for the listed command";
  EXPECT_STREQ(t.reply(0), "Glimmer2 found.\r\n");
  EXPECT_STREQ(t.reply(1), "Capabilities: 10\r\n");
  EXPECT_EQ(t.status(2), 0);
  EXPECT_EQ(t.status(3), -2);
  EXPECT_EQ(t.reply(3), nullptr);
  EXPECT_EQ(t.status(4), 0);
}

TEST(SendCommands, FlagsDecideWhatAFailureDoes) {
  struct Case {
    uint32_t failing_flags;
    int32_t result;
    int32_t failed_index;
    int32_t last_status;  // the entry after the failure
  };
  // "file init" fails in each case. With no flag, the run returns -1 and records index 1.
  // `CL_STOP_ON_ERROR` returns 1 and leaves `failedIndex` at 77. `CL_CONTINUE_ON_ERROR` runs all
  // three entries.
  const Case cases[] = {
      {0, -1, 1, 0},
      {CL_STOP_ON_ERROR, 1, 77, 0},
      {CL_CONTINUE_ON_ERROR, 3, 77, 0},
  };
  for (const auto& c : cases) {
    ListRun t;
    int queries = 0;
    answer_with_capabilities(t.e.armband, 0, &queries);
    t.list.failedIndex = 77;
    t.add("noop");
    t.add("file init", c.failing_flags);
    t.add("noop");
    EXPECT_EQ(t.run(), c.result) << c.failing_flags;
    EXPECT_EQ(t.list.failedIndex, c.failed_index) << c.failing_flags;
    EXPECT_EQ(t.status(1), -1);
    EXPECT_EQ(t.reply(1), nullptr);
    // After a stop the next entry is untouched: still 0 from when it was added.
    EXPECT_EQ(t.status(2), 0);
    // The port is closed after every run, whichever way the failure went.
    EXPECT_FALSE(t.e.armband.is_open());
  }
}

TEST(SendCommands, EmptyListsReplyGrowthAndOpenFailure) {
  ListRun empty;
  // An empty list still opens the port once and returns 0.
  EXPECT_EQ(empty.run(), 0);
  EXPECT_EQ(empty.e.armband.opens(), 1);

  ListRun t;
  int queries = 0;
  answer_with_capabilities(t.e.armband, 0, &queries);
  t.add("noop");
  // "onerror" gets the local reply "OK\n" and does not stop the later noop.
  t.add("onerror");
  t.add("noop");
  EXPECT_EQ(t.run(), 3);
  EXPECT_STREQ(t.reply(1), "OK\n");
  EXPECT_STREQ(t.reply(2), "Glimmer2 found.\r\n");

  ListRun closed;
  closed.add("noop");
  // An unopenable port gives -2, and a null list gives -1.
  EXPECT_EQ(result_code(closed.e.lib.send_commands("COM99", 14, 0, 0, nullptr, &closed.list)), -2);
  EXPECT_EQ(result_code(closed.e.lib.send_commands("COM5", 14, 0, 0, nullptr, nullptr)), -1);
}

TEST(SendCommands, CapabilityQueryFailureMeansNoCapabilities) {
  ListRun t;
  // When the capability query is refused, the capability word counts as 0. Even a mask of
  // 0xFFFFFFFF then skips its entry, and the query is the only command sent.
  t.e.armband.answer([](const Block& cmd, Block& r) {
    if ((cmd[0] & 0x7F) == CRB_PARAMGET) r[48] = 0xFF;  // "get capabilities" refused
    else r[2] = 2;
  });
  t.add("noop", CL_NEEDS_CAPABILITY, 0xFFFFFFFF);
  t.add("noop", CL_NEEDS_CAPABILITY, 0x1);
  EXPECT_EQ(t.run(), 2);
  EXPECT_EQ(t.status(0), -2);
  EXPECT_EQ(t.status(1), -2);
  EXPECT_EQ(t.e.armband.commands().size(), 1u) << "asked once, nothing else sent";
}

TEST(CrbDump, TraceIntoABufferOrOntoTheConsole) {
  Entry e;
  uint8_t block[kBlockSize] = {0x11, 5};
  char small[16];
  // The trace is cut to 15 characters plus NUL to fit the 16-byte buffer. A null buffer prints the
  // trace to console out instead, and a null block returns -1 after printing its own message
  // there.
  EXPECT_EQ(e.lib.crb_dump(block, small, sizeof small), 0);
  EXPECT_STREQ(small, "ID 5 Unknown co") << "cut to the buffer";
  EXPECT_EQ(e.lib.crb_dump(block, nullptr, 0), 0);
  EXPECT_EQ(e.lib.crb_dump(nullptr, small, sizeof small), -1);
  EXPECT_EQ(e.console.out.text(), "ID 5 Unknown code: 0x11 id: 0x5\r\ncrb_dump: NULL crbp\r\n");
}
