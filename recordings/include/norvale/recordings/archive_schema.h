// The archive's schema, version by version. A newer program brings an older archive up
// to its own version through the steps in between; an archive of a newer version than
// the last step is refused.
#pragma once
#include <array>
#include <cstdint>

namespace nv::recordings {

// "NVRA" in the database header's application id: this file is a recordings archive.
inline constexpr int32_t kArchiveApplicationId = 0x4E565241;

// Step n takes an archive from version n to n + 1 (version 0: an empty database).
inline constexpr std::array<const char*, 1> kArchiveSteps = {
    // Version 1.
    R"sql(
CREATE TABLE armbands (
  id INTEGER PRIMARY KEY,
  serial INTEGER NOT NULL UNIQUE,   -- the armband's serial number, -1 when unknown
  model TEXT,                       -- the last one known: GL24, Midge, VX35, VX31
  firmware TEXT                     -- the last firmware version known
);
CREATE TABLE storage_images (
  id INTEGER PRIMARY KEY,
  digest TEXT NOT NULL,             -- of the bytes, with their size
  size INTEGER NOT NULL,
  bytes BLOB NOT NULL,
  UNIQUE (digest, size)
);
CREATE TABLE retrievals (
  id INTEGER PRIMARY KEY,
  armband_id INTEGER NOT NULL REFERENCES armbands(id),
  added_at TEXT NOT NULL,           -- UTC, ISO 8601
  source TEXT NOT NULL,             -- the armband's port, or the file converted
  model TEXT,
  firmware TEXT,
  image_id INTEGER REFERENCES storage_images(id),  -- NULL when made from an export text
  stored_bytes INTEGER,             -- what the armband reported, when known
  decoded_whole INTEGER NOT NULL,   -- 0: decoding stopped at stopped_at
  stopped_at INTEGER,
  sessions_seen INTEGER,
  sessions_added INTEGER
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  armband_id INTEGER NOT NULL REFERENCES armbands(id),
  retrieval_id INTEGER NOT NULL REFERENCES retrievals(id),  -- the one that added it
  digest TEXT NOT NULL,             -- what the export text shows of it
  number INTEGER NOT NULL,          -- its place in that retrieval's storage
  start_known INTEGER NOT NULL,     -- 0: UNKNOWN-BEGIN, the armband's clock was not set
  start_epoch INTEGER NOT NULL,     -- seconds since 1970 by the armband's clock
  start_utc TEXT,                   -- NULL when the start is unknown
  duration_seconds REAL NOT NULL,
  stream_offset INTEGER,            -- where it lies in the image (NULL from a text)
  stream_bytes INTEGER,
  UNIQUE (armband_id, digest)
);
CREATE TABLE retrieval_sessions (
  retrieval_id INTEGER NOT NULL REFERENCES retrievals(id),
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  number INTEGER NOT NULL,          -- the session's place in this retrieval's storage
  PRIMARY KEY (retrieval_id, session_id)
);
CREATE TABLE channels (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  number INTEGER NOT NULL,          -- channel number; for the ECG its section code
  name TEXT NOT NULL,
  is_ecg INTEGER NOT NULL,
  rate_base INTEGER NOT NULL,       -- samples per second are rate_base / rate_divisor
  rate_divisor INTEGER NOT NULL,
  samples_per_second REAL NOT NULL,
  sample_count INTEGER NOT NULL
);
CREATE TABLE sample_blocks (
  channel_id INTEGER NOT NULL REFERENCES channels(id),
  first_sample INTEGER NOT NULL,    -- index of the block's first sample in its channel
  sample_count INTEGER NOT NULL,    -- at most 4096
  samples BLOB NOT NULL,            -- 16-bit big-endian values: hex(samples) shows 4 digits each
  PRIMARY KEY (channel_id, first_sample)
) WITHOUT ROWID;
CREATE TABLE heart_beats (
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  hundredths INTEGER NOT NULL       -- since the session start
);
CREATE TABLE time_stamps (
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  hundredths INTEGER NOT NULL
);
CREATE TABLE heart_deltas (
  session_id INTEGER PRIMARY KEY REFERENCES sessions(id),
  bytes BLOB NOT NULL               -- 8 bytes per record, in stored order
);
CREATE TABLE reminders (
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  epoch INTEGER NOT NULL
);
CREATE TABLE readings (
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  kind TEXT NOT NULL,               -- weight, blood_pressure, glucose, other
  epoch INTEGER NOT NULL,           -- when the armband received it
  device_epoch INTEGER,
  maker INTEGER NOT NULL,
  model INTEGER NOT NULL,
  value0 INTEGER, value1 INTEGER, value2 INTEGER, value3 INTEGER,
  check_passed INTEGER              -- glucose: whether its check word passed
);
CREATE TABLE diagnostics (
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  epoch INTEGER NOT NULL,
  code INTEGER NOT NULL,
  data INTEGER NOT NULL
);
CREATE INDEX heart_beats_session ON heart_beats(session_id);
CREATE INDEX time_stamps_session ON time_stamps(session_id);
CREATE INDEX readings_session ON readings(session_id);
CREATE INDEX diagnostics_session ON diagnostics(session_id);
CREATE INDEX channels_session ON channels(session_id);
CREATE TABLE sample_index (i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4095) INSERT INTO sample_index SELECT i FROM n;
-- Every sample as a row: SELECT seconds, value FROM samples WHERE session_id = 3 AND channel = 'GSR'.
CREATE VIEW samples AS
  SELECT c.session_id AS session_id, c.id AS channel_id, c.name AS channel,
         b.first_sample + x.i AS sample,
         (b.first_sample + x.i) / c.samples_per_second AS seconds,
         (instr('0123456789ABCDEF', substr(hex(substr(b.samples, 2 * x.i + 1, 2)), 2, 1)) - 1) * 256 +
         (instr('0123456789ABCDEF', substr(hex(substr(b.samples, 2 * x.i + 1, 2)), 3, 1)) - 1) * 16 +
         (instr('0123456789ABCDEF', substr(hex(substr(b.samples, 2 * x.i + 1, 2)), 4, 1)) - 1) AS value
  FROM channels c JOIN sample_blocks b ON b.channel_id = c.id JOIN sample_index x ON x.i < b.sample_count;
CREATE VIEW heart_beat_times AS
  SELECT h.session_id, h.hundredths / 100.0 AS seconds, s.start_epoch + h.hundredths / 100.0 AS epoch
  FROM heart_beats h JOIN sessions s ON s.id = h.session_id;
)sql",
};
// The version is the number of steps, so appending a step to kArchiveSteps raises it by one. An
// archive at version v is brought up to date by running steps v through kArchiveVersion - 1 in
// order. With the single step here, an empty database (version 0) runs step 0 and ends at version
// 1.
inline constexpr int kArchiveVersion = static_cast<int>(kArchiveSteps.size());

}  // namespace nv::recordings
