/*
 * Stores decoded recordings in an SQLite archive within one write transaction. open checks the
 * file's application id and schema version, takes the write lock and upgrades the schema step by
 * step; begin records the armband, the storage image and a retrieval row; session is called once
 * per session, adds a session only when that armband does not already hold one with the same
 * digest, and links each session to the retrieval; finish fills in the retrieval row and commits.
 * A failure is recorded through fail, after which session refuses, and finish or the destructor
 * rolls back. An archive file created by this run and never committed is deleted by the
 * destructor.
 */
#include "norvale/recordings/sqlite_archive.h"

#include <sqlite3.h>

#include <cstdio>
#include <vector>

#include "norvale/recordings/archive_schema.h"
#include "norvale/recordings/events.h"

namespace nv::recordings {
namespace {

using nv::stored::External;
using nv::stored::Session;

// How long SQLite waits for another connection's lock before a step reports busy.
constexpr int kBusyWaitMs = 2000;
// Samples per stored block; each sample takes two bytes, so a full block's blob is 8192 bytes.
constexpr size_t kBlockSamples = 4096;

// Sixteen lowercase hexadecimal digits padded with zeros, so 255 gives "00000000000000ff".
std::string hex64(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Formats the UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string iso_utc(int64_t epoch) {
  const UtcTime t = utc_time(epoch);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// Other, and any value outside the listed cases, give "other".
const char* kind_name(External kind) {
  switch (kind) {
    case External::Weight: return "weight";
    case External::BloodPressure: return "blood_pressure";
    case External::Glucose: return "glucose";
    case External::Other: break;
  }
  return "other";
}

// One prepared statement, reset after every step.
class Statement {
 public:
  // A failed prepare leaves stmt_ null: ok() is then false and step returns SQLITE_ERROR, so run
  // reports failure.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  // Every bind returns the statement so that binds chain in one expression.
  Statement& bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); return *this; }
  Statement& bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); return *this; }
  // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as iso_utc(...) can be bound.
  Statement& bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_STATIC makes SQLite use the caller's buffer without copying, so the buffer must stay
  // unchanged until the statement has run.
  Statement& bind_blob(int i, const void* p, size_t n) {
    sqlite3_bind_blob64(stmt_, i, p, n, SQLITE_STATIC);
    return *this;
  }
  Statement& bind_null(int i) { sqlite3_bind_null(stmt_, i); return *this; }
  // SQLITE_ROW or SQLITE_DONE on success.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Resetting and clearing the bindings after each step lets one statement be reused in a loop
  // with fresh values; a returned row is discarded.
  bool run() {
    int r = step();
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return r == SQLITE_DONE || r == SQLITE_ROW;
  }
  int64_t column(int i) { return sqlite3_column_int64(stmt_, i); }
  void reset() { sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// Rolls back while the connection is still open, then closes it, and only then removes a file
// created by this run that was never committed.
SqliteArchive::~SqliteArchive() {
  rollback();
  if (db_) sqlite3_close(db_);
  if (created_ && !committed_) std::remove(path_.c_str());
}

// SQLite's message for the failed statement is preferred, falling back to the connection's last
// error, and is freed after it has been copied.
bool SqliteArchive::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::string why = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return fail(path_ + ": " + why);
}

// in_transaction_ is cleared even when no connection exists, so a second rollback does nothing.
void SqliteArchive::rollback() {
  if (db_ && in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction_ = false;
}

// Reads what the file is before anything is written to it.
bool SqliteArchive::check_schema() {
  // Reading the application id is the first access to the file, so a locked archive (busy or
  // locked) and a file that is not a database are both told apart here.
  Statement id(db_, "PRAGMA application_id");
  int r = id.step();
  if (r == SQLITE_BUSY || r == SQLITE_LOCKED) return fail(path_ + " is in use by another program");
  if (r == SQLITE_NOTADB) return fail(path_ + " is not a recordings archive (not an SQLite database)");
  if (r != SQLITE_ROW) return fail(path_ + ": " + sqlite3_errmsg(db_));
  const int64_t application = id.column(0);
  id.reset();
  Statement version(db_, "PRAGMA user_version");
  Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
  if (version.step() != SQLITE_ROW || tables.step() != SQLITE_ROW) return fail(path_ + ": " + sqlite3_errmsg(db_));
  const int64_t schema = version.column(0), count = tables.column(0);
  // A new or empty database has id 0, version 0 and no schema entries, and is accepted so that it
  // can be set up; any other file must carry the archive's id.
  const bool empty = application == 0 && schema == 0 && count == 0;
  if (!empty && application != kArchiveApplicationId)
    return fail(path_ + " is an SQLite database of another program, not a recordings archive");
  // Older schemas are accepted because open upgrades them below; only a newer one is refused.
  if (schema > kArchiveVersion)
    return fail(path_ + " has archive schema " + std::to_string(schema) + ", newer than the " +
                std::to_string(kArchiveVersion) + " this program knows: use a newer program");
  return true;
}

// A second call reports only whether no error has been recorded. The file is first opened
// read-write without create; on SQLITE_CANTOPEN the handle is closed and the open is retried with
// create, and created_ marks the file as new so that the destructor can delete it.
bool SqliteArchive::open() {
  if (db_) return error().empty();
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_CANTOPEN) {
    sqlite3_close(db_);
    db_ = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK)
      created_ = true;
  }
  // The error code is tested after either attempt, and a null handle is reported as out of memory.
  if (!db_ || sqlite3_errcode(db_) != SQLITE_OK)
    return fail("cannot open " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
  sqlite3_busy_timeout(db_, kBusyWaitMs);
  if (!check_schema()) return false;
  // The write lock is taken now and held until the recording is in: the checks above
  // stay true, and another program that holds the archive is found before any change.
  int r = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (r == SQLITE_BUSY || r == SQLITE_LOCKED) return fail(path_ + " is in use by another program");
  if (r != SQLITE_OK) return fail(path_ + ": " + sqlite3_errmsg(db_));
  in_transaction_ = true;
  // The checks run again under the lock, because another program may have changed the file between
  // the first check and BEGIN IMMEDIATE.
  if (!check_schema()) return false;
  Statement version(db_, "PRAGMA user_version");
  if (version.step() != SQLITE_ROW) return fail(path_ + ": " + sqlite3_errmsg(db_));
  // kArchiveSteps[v] takes version v to v + 1, so a file at version 0 runs every step and one at
  // kArchiveVersion runs none; all of them run inside the transaction.
  for (int64_t v = version.column(0); v < kArchiveVersion; ++v) {
    if (!exec(kArchiveSteps[static_cast<size_t>(v)])) return false;
  }
  version.reset();
  // The id and version are set within the open transaction, so a rollback leaves them as they
  // were.
  char pragmas[96];
  std::snprintf(pragmas, sizeof pragmas, "PRAGMA application_id = %d; PRAGMA user_version = %d;",
                kArchiveApplicationId, kArchiveVersion);
  return exec(pragmas);
}

// The upsert uses coalesce so that an empty model or firmware, bound as NULL, keeps what the
// archive already has. The id is read back with a SELECT because the update path inserts no row.
bool SqliteArchive::begin(const RecordingInfo& info) {
  if (!open()) return false;
  {
    Statement upsert(db_,
                     "INSERT INTO armbands(serial, model, firmware) VALUES(?1, ?2, ?3) ON CONFLICT(serial) DO UPDATE SET "
                     "model = coalesce(excluded.model, model), firmware = coalesce(excluded.firmware, firmware)");
    upsert.bind(1, int64_t{info.serial});
    if (info.model.empty()) upsert.bind_null(2); else upsert.bind(2, info.model);
    if (info.firmware.empty()) upsert.bind_null(3); else upsert.bind(3, info.firmware);
    if (!upsert.run()) return fail(path_ + ": " + sqlite3_errmsg(db_));
    Statement id(db_, "SELECT id FROM armbands WHERE serial = ?1");
    id.bind(1, int64_t{info.serial});
    if (id.step() != SQLITE_ROW) return fail(path_ + ": " + sqlite3_errmsg(db_));
    armband_id_ = id.column(0);
  }
  int64_t image_id = 0;
  // An image is stored once for each digest and size pair, and later retrievals point to the same
  // row; without an image, image_id stays 0 and is bound as NULL.
  if (info.image) {
    const std::string digest = hex64(nv::stored::digest64(info.image, info.image_size));
    Statement find(db_, "SELECT id FROM storage_images WHERE digest = ?1 AND size = ?2");
    find.bind(1, digest).bind(2, static_cast<int64_t>(info.image_size));
    if (find.step() == SQLITE_ROW) {
      image_id = find.column(0);
    } else {
      Statement insert(db_, "INSERT INTO storage_images(digest, size, bytes) VALUES(?1, ?2, ?3)");
      insert.bind(1, digest).bind(2, static_cast<int64_t>(info.image_size)).bind_blob(3, info.image, info.image_size);
      if (!insert.run()) return fail(path_ + ": " + sqlite3_errmsg(db_));
      image_id = sqlite3_last_insert_rowid(db_);
    }
  }
  // decoded_whole starts as 1 and finish overwrites it with the real outcome.
  Statement retrieval(db_,
                      "INSERT INTO retrievals(armband_id, added_at, source, model, firmware, image_id, stored_bytes, "
                      "decoded_whole) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)");
  retrieval.bind(1, armband_id_).bind(2, iso_utc(info.added_at)).bind(3, info.source);
  if (info.model.empty()) retrieval.bind_null(4); else retrieval.bind(4, info.model);
  if (info.firmware.empty()) retrieval.bind_null(5); else retrieval.bind(5, info.firmware);
  if (image_id) retrieval.bind(6, image_id); else retrieval.bind_null(6);
  // A negative stored_bytes is stored as NULL.
  if (info.stored_bytes >= 0) retrieval.bind(7, info.stored_bytes); else retrieval.bind_null(7);
  if (!retrieval.run()) return fail(path_ + ": " + sqlite3_errmsg(db_));
  retrieval_id_ = sqlite3_last_insert_rowid(db_);
  return true;
}

bool SqliteArchive::session(const Session& s) {
  // Refuses after any recorded error, and when open has not begun a transaction or finish has
  // already ended it.
  if (!error().empty() || !in_transaction_) return false;
  auto failed = [&] { return fail(path_ + ": " + sqlite3_errmsg(db_)); };
  const std::string digest = hex64(s.digest());
  int64_t session_id = 0;
  {
    Statement find(db_, "SELECT id FROM sessions WHERE armband_id = ?1 AND digest = ?2");
    find.bind(1, armband_id_).bind(2, digest);
    if (find.step() == SQLITE_ROW) session_id = find.column(0);
  }
  // A session already stored for this armband only counts in known_ and adds no rows, but it is
  // still linked to this retrieval below.
  if (session_id) {
    ++known_;
  } else {
    ++added_;
    Statement insert(db_,
                     "INSERT INTO sessions(armband_id, retrieval_id, digest, number, start_known, start_epoch, start_utc, "
                     "duration_seconds, stream_offset, stream_bytes) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    insert.bind(1, armband_id_).bind(2, retrieval_id_).bind(3, digest).bind(4, static_cast<int64_t>(s.number));
    insert.bind(5, int64_t{s.known_begin}).bind(6, int64_t{s.epoch});
    // start_utc is stored only when the start is known, although start_epoch is always stored.
    if (s.known_begin) insert.bind(7, iso_utc(s.epoch)); else insert.bind_null(7);
    insert.bind(8, s.duration_seconds());
    // A stream length of zero stores both the offset and the length as NULL.
    if (s.stream_length) insert.bind(9, static_cast<int64_t>(s.stream_offset)).bind(10, static_cast<int64_t>(s.stream_length));
    else insert.bind_null(9).bind_null(10);
    if (!insert.run()) return failed();
    session_id = sqlite3_last_insert_rowid(db_);

    Statement channel(db_,
                      "INSERT INTO channels(session_id, number, name, is_ecg, rate_base, rate_divisor, samples_per_second, "
                      "sample_count) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    Statement block(db_, "INSERT INTO sample_blocks(channel_id, first_sample, sample_count, samples) VALUES(?1, ?2, ?3, ?4)");
    // One buffer serves every block; each sample is written high byte first, so 0x1234 becomes
    // 0x12 0x34.
    std::vector<uint8_t> bytes(kBlockSamples * 2);
    for (const nv::stored::Channel& c : s.channels) {
      channel.bind(1, session_id).bind(2, int64_t{c.number}).bind(3, c.name).bind(4, int64_t{c.ecg});
      channel.bind(5, int64_t{c.per_second}).bind(6, int64_t{c.divisor}).bind(7, c.rate_hz());
      channel.bind(8, static_cast<int64_t>(c.samples.size()));
      if (!channel.run()) return failed();
      const int64_t channel_id = sqlite3_last_insert_rowid(db_);
      // 10000 samples, for example, give blocks at 0, 4096 and 8192 holding 4096, 4096 and 1808
      // samples.
      for (size_t first = 0; first < c.samples.size(); first += kBlockSamples) {
        size_t n = std::min(kBlockSamples, c.samples.size() - first);
        for (size_t i = 0; i < n; ++i) {
          bytes[2 * i] = static_cast<uint8_t>(c.samples[first + i] >> 8);
          bytes[2 * i + 1] = static_cast<uint8_t>(c.samples[first + i]);
        }
        block.bind(1, channel_id).bind(2, static_cast<int64_t>(first)).bind(3, static_cast<int64_t>(n));
        // The blob is bound without copying, which holds because run completes before the buffer
        // is refilled for the next block.
        block.bind_blob(4, bytes.data(), 2 * n);
        if (!block.run()) return failed();
      }
    }
    // Both tables share the same two columns, so one loop serves them; the table name comes only
    // from this fixed list.
    for (auto [table, list] : {std::pair{"heart_beats", &s.beats}, std::pair{"time_stamps", &s.stamps}}) {
      Statement insert_time(db_, (std::string("INSERT INTO ") + table + "(session_id, hundredths) VALUES(?1, ?2)").c_str());
      for (uint32_t t : *list)
        if (!insert_time.bind(1, session_id).bind(2, int64_t{t}).run()) return failed();
    }
    if (!s.heart_deltas.empty()) {
      Statement deltas(db_, "INSERT INTO heart_deltas(session_id, bytes) VALUES(?1, ?2)");
      // The blob's length is the number of deltas times kHeartDeltaBytes.
      deltas.bind(1, session_id).bind_blob(2, s.heart_deltas.data(), s.heart_deltas.size() * nv::stored::kHeartDeltaBytes);
      if (!deltas.run()) return failed();
    }
    Statement reminder(db_, "INSERT INTO reminders(session_id, epoch) VALUES(?1, ?2)");
    for (uint32_t epoch : s.reminders)
      if (!reminder.bind(1, session_id).bind(2, int64_t{epoch}).run()) return failed();
    Statement reading(db_,
                      "INSERT INTO readings(session_id, kind, epoch, device_epoch, maker, model, value0, value1, value2, "
                      "value3, check_passed) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (const nv::stored::Reading& r : s.readings) {
      reading.bind(1, session_id).bind(2, std::string(kind_name(r.kind))).bind(3, int64_t{r.epoch});
      reading.bind(4, int64_t{r.device_epoch}).bind(5, int64_t{r.mfg}).bind(6, int64_t{r.model});
      for (int i = 0; i < 4; ++i) reading.bind(7 + i, int64_t{r.values[static_cast<size_t>(i)]});
      // check_passed is stored only for glucose readings and is NULL for the rest.
      if (r.kind == External::Glucose) reading.bind(11, int64_t{r.check_passed}); else reading.bind_null(11);
      if (!reading.run()) return failed();
    }
    Statement diagnostic(db_, "INSERT INTO diagnostics(session_id, epoch, code, data) VALUES(?1, ?2, ?3, ?4)");
    for (const nv::stored::Diagnostic& d : s.diagnostics)
      if (!diagnostic.bind(1, session_id).bind(2, int64_t{d.epoch}).bind(3, int64_t{d.code}).bind(4, int64_t{d.data}).run())
        return failed();
  }
  // OR IGNORE turns a link that conflicts with one already stored into a no-op instead of a
  // failure.
  Statement link(db_, "INSERT OR IGNORE INTO retrieval_sessions(retrieval_id, session_id, number) VALUES(?1, ?2, ?3)");
  if (!link.bind(1, retrieval_id_).bind(2, session_id).bind(3, static_cast<int64_t>(s.number)).run()) return failed();
  return true;
}

bool SqliteArchive::finish(const RecordingSummary& summary) {
  // After any earlier failure, or without a transaction, everything since open is rolled back and
  // the recorded error stands.
  if (!error().empty() || !in_transaction_) {
    rollback();
    return false;
  }
  Statement update(db_,
                   "UPDATE retrievals SET decoded_whole = ?1, stopped_at = ?2, sessions_seen = ?3, sessions_added = ?4 "
                   "WHERE id = ?5");
  update.bind(1, int64_t{summary.decoded_whole});
  // stopped_at holds the error offset only when the storage was not decoded whole.
  if (summary.decoded_whole) update.bind_null(2); else update.bind(2, static_cast<int64_t>(summary.error_offset));
  update.bind(3, static_cast<int64_t>(summary.sessions)).bind(4, static_cast<int64_t>(added_)).bind(5, retrieval_id_);
  if (!update.run()) {
    fail(path_ + ": " + sqlite3_errmsg(db_));
    rollback();
    return false;
  }
  // committed_ is set only after COMMIT succeeds, so the destructor deletes a newly created file
  // unless this point was reached.
  if (!exec("COMMIT")) {
    rollback();
    return false;
  }
  in_transaction_ = false;
  committed_ = true;
  note(std::to_string(added_) + " sessions added to " + path_ +
       (known_ ? ", " + std::to_string(known_) + " already there" : std::string()));
  return true;
}

}  // namespace nv::recordings
