// A SQLite archive of recordings: many retrievals from many armbands in one file
// (schema in archive_schema.h and the README). Each recording is added in one
// transaction, so an archive holds a retrieval whole or not at all; a session that is
// already in it (the same armband and the same digest) is linked to the new retrieval,
// not stored again.
//
// An archive is refused, and left as it was, when the file is not an SQLite database,
// is a database of another program, has a newer schema than this program knows, or is
// in use by another program. An archive that this object created and that never got a
// recording is removed again, so that a failed first retrieval leaves no empty file.
#pragma once
#include <string>

#include "norvale/recordings/exporter.h"

struct sqlite3;

namespace nv::recordings {

class SqliteArchive : public Exporter {
 public:
  explicit SqliteArchive(std::string path) : path_(std::move(path)) {}
  ~SqliteArchive() override;
  const char* name() const override { return "SQLite"; }
  bool begin(const RecordingInfo& info) override;
  bool session(const nv::stored::Session& session) override;
  bool finish(const RecordingSummary& summary) override;
  void abort() override { rollback(); }

  // Opens (or starts) the archive and checks that it may be written: the tool calls this
  // before it talks to an armband, so that an archive it cannot use costs no retrieval.
  bool open();

 private:
  bool exec(const char* sql);
  bool check_schema();
  void rollback();

  std::string path_;
  sqlite3* db_ = nullptr;
  bool in_transaction_ = false;
  bool created_ = false;    // the file did not exist before open()
  bool committed_ = false;  // a recording went in
  int64_t armband_id_ = 0;
  int64_t retrieval_id_ = 0;
  size_t added_ = 0, known_ = 0;
};

}  // namespace nv::recordings
