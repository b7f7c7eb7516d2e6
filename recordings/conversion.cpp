/*
 * Runs one decoded recording through several exporters at once and merges their results into one
 * outcome. A Run keeps a live flag per exporter: begin sets it from each exporter's answer, each
 * session goes only to exporters still live, and finish calls finish on the live ones, then
 * gathers every exporter's notes and a failure message for each that dropped out. export_image
 * decodes a recording image held in memory. export_saved_text reads a saved export text, either
 * passing a dump found inside it to export_image or decoding the text's sessions directly. abandon
 * aborts every exporter when a text cannot be read at all.
 */
#include "norvale/recordings/conversion.h"

#include <cstdio>
#include <cstdlib>

namespace nv::recordings {
namespace {

class Run {
 public:
  explicit Run(const std::vector<Exporter*>& exporters) : exporters_(exporters), live_(exporters.size(), true) {}

  void begin(const RecordingInfo& info) {
    for (size_t i = 0; i < exporters_.size(); ++i) live_[i] = exporters_[i]->begin(info);
  }
  bool session(const nv::stored::Session& s) {
    for (size_t i = 0; i < exporters_.size(); ++i)
      if (live_[i]) live_[i] = exporters_[i]->session(s);
    // Always true, so decoding goes on to the end even when every exporter has failed.
    return true;
  }
  ConversionOutcome finish(const nv::stored::DecodeOutcome& decode, size_t stream_size) {
    ConversionOutcome outcome;
    outcome.decode = decode;
    RecordingSummary summary{decode.decoded_whole, decode.error_offset, decode.sessions};
    // The message about where decoding stopped comes before any exporter's notes.
    std::string stopped = stop_message(decode, stream_size);
    if (!stopped.empty()) outcome.messages.push_back(stopped);
    for (size_t i = 0; i < exporters_.size(); ++i) {
      Exporter& e = *exporters_[i];
      // finish is called only on exporters still live. Notes are gathered from all of them, failed
      // ones included.
      if (live_[i]) live_[i] = e.finish(summary);
      for (const std::string& n : e.notes()) outcome.messages.push_back(std::string(e.name()) + ": " + n);
      if (!live_[i]) {
        outcome.ok = false;
        outcome.messages.push_back(std::string(e.name()) + " failed: " + e.error());
      }
    }
    return outcome;
  }
  // A recording that could not be read whole: nothing of it is kept where that can be
  // undone (the archive), and the reason is told.
  ConversionOutcome abandon(const std::string& why) {
    ConversionOutcome outcome;
    outcome.ok = false;
    for (Exporter* e : exporters_) e->abort();
    outcome.messages.push_back(why);
    return outcome;
  }

 private:
  // A reference to the caller's list, which must outlive the Run.
  const std::vector<Exporter*>& exporters_;
  std::vector<bool> live_;
};

}  // namespace

std::string stop_message(const nv::stored::DecodeOutcome& decode, size_t stream_size) {
  if (decode.decoded_whole) return {};
  char text[160];
  // snprintf cuts the text at 159 characters if the numbers make it longer than the buffer.
  std::snprintf(text, sizeof text,
                "decoding stopped at byte %zu (0x%08zx) of %zu, a record it cannot read: the %zu sessions before it "
                "are exported",
                decode.error_offset, decode.error_offset, stream_size, decode.sessions);
  return text;
}

ConversionOutcome export_image(const RecordingInfo& info, const std::vector<Exporter*>& exporters) {
  Run run(exporters);
  run.begin(info);
  nv::stored::DecodeOutcome decode = nv::stored::decode_sessions(
      info.image, info.image_size, info.serial, [&](const nv::stored::Session& s) { return run.session(s); });
  return run.finish(decode, info.image_size);
}

ConversionOutcome export_saved_text(std::string_view text, RecordingInfo info, const std::vector<Exporter*>& exporters) {
  Run run(exporters);
  nv::stored::ExportTextContent content;
  nv::stored::DecodeOutcome decode;
  std::string error;
  if (text.find("ERROR-ADDRESS") != std::string_view::npos) {
    // A text with a dump holds the whole stream: it is handled as the image it is.
    if (!nv::stored::read_export_text(text, [](const nv::stored::Session&) { return true; }, &content, nullptr, &error))
      return run.abandon("not an export text: " + error);
    info.image = content.dump.data();
    info.image_size = content.dump.size();
    if (content.stored_bytes) info.stored_bytes = static_cast<int64_t>(*content.stored_bytes);
    // export_image makes its own Run, so the exporters see begin, the sessions and finish from the
    // dump's decoding.
    return export_image(info, exporters);
  }
  // The armband's serial number and size are those the text shows.
  size_t at = text.find("0502Glimmer2_0000000");
  // The serial is the 8 hex digits after the 20-character marker, read only when all 8 are
  // present.
  if (at != std::string_view::npos && at + 28 <= text.size())
    info.serial = static_cast<int32_t>(std::strtoul(std::string(text.substr(at + 20, 8)).c_str(), nullptr, 16));
  // Up to 20 characters after the 10-character prefix are read as a decimal count; strtoll stops
  // at the first non-digit.
  size_t crb = text.find("CRB_FILE: ");
  if (crb != std::string_view::npos)
    info.stored_bytes = std::strtoll(std::string(text.substr(crb + 10, 20)).c_str(), nullptr, 10);
  run.begin(info);
  if (!nv::stored::read_export_text(text, [&](const nv::stored::Session& s) { return run.session(s); }, &content,
                                    &decode, &error))
    return run.abandon("not an export text: " + error);
  // A text has no image size, so the stream size is given as 0 for the stop message.
  return run.finish(decode, 0);
}

bool looks_like_export_text(std::string_view bytes) {
  // Only the start of the bytes is compared, against each marker that an export text may begin
  // with.
  for (std::string_view start : {"CRB_FILE: ", "SESSION-BEGIN", "UNKNOWN-BEGIN", "ERROR-ADDRESS", "No Data"})
    if (bytes.substr(0, start.size()) == start) return true;
  return false;
}

}  // namespace nv::recordings
