// One recording through a set of exporters: from a storage image (retrieved now or saved
// earlier) or from a saved export text. Every exporter sees the same sessions; one that
// fails is left out of the rest and its reason reported, the others go on.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "norvale/recordings/exporter.h"

namespace nv::recordings {

struct ConversionOutcome {
  bool ok = true;                    // every exporter took the whole recording
  nv::stored::DecodeOutcome decode;
  std::vector<std::string> messages;  // what was done, and where decoding stopped
};

// info.image / info.image_size hold the stream.
ConversionOutcome export_image(const RecordingInfo& info, const std::vector<Exporter*>& exporters);

// A saved export text; an error dump in it is decoded as the storage image it is.
ConversionOutcome export_saved_text(std::string_view text, RecordingInfo info, const std::vector<Exporter*>& exporters);

// Whether a saved file is an export text (else it is taken as a storage image).
bool looks_like_export_text(std::string_view bytes);

// "decoding stopped at byte 20003 (0x00004e23) of 30000: ..." for a stream that did not
// decode whole; empty otherwise.
std::string stop_message(const nv::stored::DecodeOutcome& decode, size_t stream_size);

}  // namespace nv::recordings
