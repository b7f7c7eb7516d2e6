// The SQLite archive queried with the sqlite3 shell: the same numbers as the stream;
// one session stored once however often it comes; archives it may not change refused and
// left byte for byte as they were; a stream that stops keeps the sessions before it.
#include <sqlite3.h>

#include <functional>
#include <set>

#include "norvale/recordings/archive_schema.h"
#include "norvale/recordings/sqlite_archive.h"
#include "recordings_fixture.h"

namespace nv::recordings::test {
namespace {

using nv::stored::Session;

// Decimal text of a count, to build expected shell output and SQL literals.
std::string number(size_t n) { return std::to_string(n); }

TEST(SqliteArchive, GeneratedRecordingsQueriedWithTheShell) {
  // The sizes are 100 bytes, 3 MiB and 8 MiB. Each size gets a fresh folder and archive.
  for (size_t size : {size_t{100}, size_t{3} << 20, size_t{8} << 20}) {
    SCOPED_TRACE(size);
    Folder folder;
    const std::string file = folder / "archive.db";
    auto stream = nv::sim::generate_storage({.size = size, .seed = 4, .serial = 3100788});
    std::vector<Session> sessions = sessions_of_text(stream, 3100788);
    SqliteArchive archive(file);
    ASSERT_TRUE(export_stream(stream, {&archive}, 3100788).ok) << archive.error();

    // One armband row, holding the serial and the model and firmware that export_stream passes in.
    EXPECT_EQ(sqlite_shell(file, "SELECT serial, model, firmware FROM armbands"), "3100788|VX31|11.00.03");
    // The image is stored whole: both its recorded size and the length of its stored bytes equal
    // the input size.
    EXPECT_EQ(sqlite_shell(file, "SELECT size, length(bytes) FROM storage_images"), number(size) + "|" + number(size));
    EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM sessions"), number(sessions.size()));
    // A 100-byte image can hold no sessions; then the per-session checks, which index the first
    // and last session, are skipped.
    if (sessions.empty()) continue;
    // Per session: samples per channel, beats, readings, diagnostics.
    for (size_t i : {size_t{0}, sessions.size() / 2, sessions.size() - 1}) {
      // The first, middle and last sessions are checked. With one session, all three are the same.
      const Session& s = sessions[i];
      SCOPED_TRACE(s.number);
      // A subquery that finds the session's row by its number, reused in every query below.
      const std::string id = "(SELECT id FROM sessions WHERE number = " + number(s.number) + ")";
      std::string counts, expected;
      // Lines joined with "\n", the way sqlite_shell returns rows, in the order the session lists
      // its channels.
      for (const auto& c : s.channels) expected += (expected.empty() ? "" : "\n") + c.name + "|" + number(c.samples.size());
      EXPECT_EQ(sqlite_shell(file, "SELECT name, sample_count FROM channels WHERE session_id = " + id + " ORDER BY id"), expected);
      EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM heart_beats WHERE session_id = " + id), number(s.beats.size()));
      EXPECT_EQ(sqlite_shell(file, "SELECT start_epoch, start_known FROM sessions WHERE id = " + id),
                number(s.epoch) + "|" + (s.known_begin ? "1" : "0"));
      EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM diagnostics WHERE session_id = " + id), number(s.diagnostics.size()));
      // Sample values through the view, at the start and across a block boundary.
      const auto& ch = s.channels.front();
      std::string values, want;
      // Indexes 0, 1 and 4096, clamped to the last sample: a 3000-sample channel uses 2999.
      for (size_t k : {size_t{0}, size_t{1}, std::min<size_t>(4096, ch.samples.size() - 1)}) {
        want += (want.empty() ? "" : "\n") + number(ch.samples[k]);
        // UNION ALL keeps every row, even when two samples have the same value, so the output has
        // one line per index.
        values += (values.empty() ? "" : " UNION ALL ") + std::string("SELECT value FROM samples WHERE session_id = ") +
                  id + " AND channel = '" + ch.name + "' AND sample = " + number(k);
      }
      EXPECT_EQ(sqlite_shell(file, values), want);
    }
    size_t beats = 0, passing = 0;
    for (const Session& s : sessions) {
      beats += s.beats.size();
      // Every glucose reading is counted here, so the query below expects each stored glucose
      // reading to have passed its check.
      for (const auto& r : s.readings) passing += r.kind == nv::stored::External::Glucose;
    }
    EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM heart_beats"), number(beats));
    EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM readings WHERE kind = 'glucose' AND check_passed"), number(passing));
  }
}

TEST(SqliteArchive, TheSameSessionIsStoredOnce) {
  Folder folder;
  const std::string file = folder / "archive.db";
  auto stream = nv::sim::generate_storage({.size = 40000, .seed = 6, .serial = 77});
  const size_t sessions = sessions_of_text(stream).size();
  ASSERT_GE(sessions, 5u);
  // Two full exports of the same image, each through a new SqliteArchive on the same file.
  for (int i = 0; i < 2; ++i) {
    SqliteArchive archive(file);
    ConversionOutcome outcome = export_stream(stream, {&archive}, 77);
    ASSERT_TRUE(outcome.ok) << archive.error();
  }
  // The same recording from its saved export text, as a conversion a year later would bring it.
  {
    std::string text;
    nv::stored::ExportSettings settings;
    settings.serial = 77;
    nv::stored::export_text(stream.data(), stream.size(), text, settings);
    SqliteArchive archive(file);
    RecordingInfo info;
    info.source = "day.txt";
    // The saved text comes with a "CRB_FILE" size line in front and with no image.
    ASSERT_TRUE(export_saved_text("CRB_FILE: 40000 bytes\r\n" + text, info, {&archive}).ok) << archive.error();
  }
  // A storage that grew: its old sessions are there already, the new one is added.
  auto grown = nv::sim::generate_storage({.size = 48000, .seed = 6, .serial = 77});
  const std::vector<Session> grown_list = sessions_of_text(grown, 77);
  const size_t grown_sessions = grown_list.size();
  std::set<uint64_t> old_digests;
  // Sessions are matched by digest; fresh counts the grown storage's sessions not seen before.
  for (const Session& s : sessions_of_text(stream, 77)) old_digests.insert(s.digest());
  size_t fresh = 0;
  for (const Session& s : grown_list) fresh += !old_digests.count(s.digest());
  ASSERT_GE(fresh, 1u);
  ASSERT_LT(fresh, grown_sessions) << "the sessions recorded before are in the grown storage";
  {
    SqliteArchive archive(file);
    ASSERT_TRUE(export_stream(grown, {&archive}, 77).ok);
  }
  // Four retrievals: two image exports, one saved text and the grown image.
  EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM retrievals"), "4");
  // The repeated image is stored once, the saved text adds no image, and the grown image adds the
  // second.
  EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM storage_images"), "2") << "one image stored once";
  EXPECT_EQ(sqlite_shell(file, "SELECT sessions_added FROM retrievals ORDER BY id"),
            number(sessions) + "\n0\n0\n" + number(fresh));
  EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM retrieval_sessions"),
            number(3 * sessions + grown_sessions));
  EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM sessions"), number(sessions + fresh));
}

TEST(SqliteArchive, ArchivesItMayNotChangeAreRefusedAndLeftAsTheyWere) {
  auto stream = nv::sim::generate_storage({.size = 20000, .seed = 2});
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* said;
  };
  // Each maker sets up the file before the archive opens it; with_sql runs its statements through
  // the sqlite3 shell.
  auto with_sql = [](std::string sql) {
    return [sql](const std::string& file) { sqlite_shell(file, sql); };
  };
  const Case cases[] = {
      {"not a database", [](const std::string& file) {
         std::FILE* f = std::fopen(file.c_str(), "wb");
         std::fputs("day.txt: CRB_FILE: 100 bytes, nothing like a database header at all, and long enough", f);
         std::fclose(f);
       }, "not a recordings archive"},
      {"another program's database", with_sql("CREATE TABLE patients(name TEXT); INSERT INTO patients VALUES('x')"),
       "of another program"},
      {"a newer schema",
       with_sql("PRAGMA application_id = " + std::to_string(kArchiveApplicationId) +
                "; PRAGMA user_version = " + std::to_string(kArchiveVersion + 1) + "; CREATE TABLE t(x)"),
       "newer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    const std::string file = folder / "archive.db";
    c.make(file);
    const std::string before = file_bytes(file);
    // A non-empty file makes the byte-for-byte comparison below meaningful.
    ASSERT_FALSE(before.empty());
    SqliteArchive archive(file);
    ConversionOutcome outcome = export_stream(stream, {&archive});
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(archive.error().find(c.said), std::string::npos) << archive.error();
    EXPECT_EQ(file_bytes(file), before);
    // No rollback journal is left beside the file either.
    EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
  }
}

TEST(SqliteArchive, AnArchiveInUseIsRefusedAndLeftAsItWas) {
  Folder folder;
  const std::string file = folder / "archive.db";
  auto stream = nv::sim::generate_storage({.size = 20000, .seed = 2});
  {
    SqliteArchive archive(file);
    ASSERT_TRUE(export_stream(stream, {&archive}).ok);
  }
  const std::string before = file_bytes(file);
  // Another program holds the archive for writing.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // The other connection holds the write lock, so the archive cannot start its own transaction.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  SqliteArchive archive(file);
  auto other_stream = nv::sim::generate_storage({.size = 30000, .seed = 3});
  EXPECT_FALSE(export_stream(other_stream, {&archive}).ok);
  EXPECT_NE(archive.error().find("in use by another program"), std::string::npos) << archive.error();
  // The lock is released only after the refusal has been checked, and before the bytes are
  // compared.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(file_bytes(file), before);
}

// A retrieval that fails leaves a new archive as no file at all, and an old one as it was.
TEST(SqliteArchive, AFailedRecordingLeavesNoNewFile) {
  Folder folder;
  const std::string file = folder / "archive.db";
  auto stream = nv::sim::generate_storage({.size = 20000, .seed = 2});
  // The new-archive case runs first. The export at the end of that pass creates the archive that
  // the second pass finds already there.
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an archive that existed" : "a new archive");
    // The bytes are taken before the aborted retrieval starts.
    const std::string before = existed ? file_bytes(file) : std::string();
    {
      SqliteArchive archive(file);
      ASSERT_TRUE(archive.open()) << archive.error();
      ASSERT_TRUE(archive.begin({}));
      for (const Session& s : sessions_of_text(stream)) {
        ASSERT_TRUE(archive.session(s));
      }
      // abort instead of finishing: every session written above must vanish with it.
      archive.abort();
    }
    EXPECT_EQ(std::filesystem::exists(file), existed);
    if (existed) {
      EXPECT_EQ(file_bytes(file), before);
    }
    SqliteArchive archive(file);
    ASSERT_TRUE(export_stream(stream, {&archive}).ok) << archive.error();
  }
}

TEST(SqliteArchive, AStreamThatStopsKeepsTheSessionsBeforeIt) {
  Folder folder;
  const std::string file = folder / "archive.db";
  auto whole = nv::sim::generate_storage({.size = 30000, .seed = 9, .serial = 12});
  // Same seed and serial as the whole stream, with the bytes spoiled from offset 15000.
  auto broken = nv::sim::generate_storage({.size = 30000, .seed = 9, .serial = 12, .corrupt_at = 15000});
  std::vector<Session> before = sessions_of_text(broken);
  SqliteArchive archive(file);
  ConversionOutcome outcome = export_stream(broken, {&archive}, 12);
  ASSERT_TRUE(outcome.ok);
  ASSERT_FALSE(outcome.decode.decoded_whole);
  const size_t stop = outcome.decode.error_offset;
  // Decoding cannot stop before the spoiled bytes, but it may stop later.
  EXPECT_GE(stop, 15000u);
  ASSERT_FALSE(outcome.messages.empty());
  // rfind from position 0 tests for a prefix: the first message must start with the stop offset.
  EXPECT_EQ(outcome.messages[0].rfind("decoding stopped at byte " + number(stop), 0), 0u) << outcome.messages[0];
  EXPECT_EQ(sqlite_shell(file, "SELECT decoded_whole, stopped_at, sessions_seen FROM retrievals"),
            "0|" + number(stop) + "|" + number(before.size()));
  EXPECT_EQ(sqlite_shell(file, "SELECT count(*) FROM sessions"), number(before.size()));
  // They are the sessions the whole stream holds before that point.
  std::vector<Session> all = sessions_of_text(whole);
  ASSERT_GT(all.size(), before.size());
  // Compares all but the last session read from the broken stream with the whole stream's
  // sessions. The i + 1 bound also makes an empty list compare nothing.
  for (size_t i = 0; i + 1 < before.size(); ++i) EXPECT_EQ(before[i].digest(), all[i].digest());
}

}  // namespace
}  // namespace nv::recordings::test
