// "retrieve" end to end: the streamed UPLOAD requests, re-requests of lost blocks, the
// failures, and the export text, against the virtual armband behind a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "norvale/sim/storage_generator.h"

using nv::itest::LiveArmband;
using nv::sim::Model;
using nv::sim::UploadFaults;

namespace {

struct Retrieved {
  int32_t result = 0;
  std::string text;
};

Retrieved retrieve(LiveArmband& a, const char* line = "retrieve", size_t room = size_t{16} << 20) {
  std::string out(room + 1, '\0');
  Retrieved r;
  r.result = nv::itest::protocol_library(a.generation())
                 .send(a.port().c_str(), 14, 0xFFFFFFFF, 0, nullptr, line, out.data(), static_cast<uint32_t>(room));
  if (r.result >= 0) r.text.assign(out.data(), static_cast<size_t>(r.result));
  return r;
}

// The UPLOAD requests the armband saw: "offset+bytes" per request, and their ids.
struct Requests {
  std::vector<std::string> spans;
  std::vector<uint8_t> ids;
};
Requests upload_requests(LiveArmband& a) {
  Requests r;
  for (const auto& p : a.host_data_packets()) {
    if (p.code != 0x82) continue;
    r.ids.push_back(p.id);
    size_t at = p.note.find("upload ");
    if (at == std::string::npos) continue;
    unsigned bytes = 0, offset = 0;
    std::sscanf(p.note.c_str() + at, "upload %u bytes at %u", &bytes, &offset);
    r.spans.push_back(std::to_string(offset) + "+" + std::to_string(bytes));
  }
  return r;
}

// A storage whose first record is broken exports as the hexadecimal dump of every byte:
// the text shows exactly what was retrieved.
std::string dump_of(const std::vector<uint8_t>& storage) {
  std::string text = "ERROR-ADDRESS00000000\r\nERROR-HEXDUMP";
  char two[3];
  for (uint8_t b : storage) {
    std::snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text + "\r\n";
}

}  // namespace

TEST(Retrieve, RequestsOf8800BytesAndTheRest) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 20000, .seed = 2, .serial = 0x1234, .corrupt_at = 0});
  a.armband().set_storage(storage);
  Retrieved r = retrieve(a);
  ASSERT_GT(r.result, 0);
  EXPECT_EQ(r.text, "CRB_FILE: 20000 bytes\r\n" + dump_of(storage));
  EXPECT_EQ(upload_requests(a).spans, (std::vector<std::string>{"0+8800", "8800+8800", "17600+2400"}));

  LiveArmband exact(Model::Midge);
  exact.armband().set_storage(nv::sim::generate_storage({.size = 8800}));
  ASSERT_GT(retrieve(exact).result, 0);
  EXPECT_EQ(upload_requests(exact).spans, (std::vector<std::string>{"0+8800"}));
}

TEST(Retrieve, TheExportOfARecording) {
  LiveArmband a(Model::VX35);
  a.armband().set_storage(nv::sim::generate_storage({.size = 20000, .seed = 4, .serial = 0x1234}));
  Retrieved r = retrieve(a, "retrieve PDP Pxyz");
  ASSERT_GT(r.result, 0);
  EXPECT_EQ(r.text.rfind("CRB_FILE: 20000 bytes\r\nSESSION-BEGIN0502Glimmer2_000000000001234", 0), 0u) << r.text.substr(0, 200);
  EXPECT_EQ(r.text.find("ERROR-"), std::string::npos);
  for (const char* section : {"HRTBEAT ", "HRTDELTA", "TIMESTMP", "RAWECG"}) EXPECT_NE(r.text.find(section), std::string::npos);

  EXPECT_EQ(retrieve(a, "retrieve Q").result, -1) << "the usage text";
}

TEST(Retrieve, LittleDataAndNoneTooMuch) {
  LiveArmband a(Model::VX31);
  a.armband().set_storage(nv::sim::generate_storage({.size = 100}));
  EXPECT_EQ(retrieve(a).text, "CRB_FILE: 100 bytes\r\nNo Data\r\n");

  // A storage larger than the retrieval buffer is refused before any request.
  a.armband().set_storage(std::vector<uint8_t>(0x300001, 0xFF));
  EXPECT_EQ(retrieve(a).result, -1);
  EXPECT_TRUE(upload_requests(a).spans.size() == 1) << "only the 100-byte retrieval asked for data";
}

TEST(Retrieve, LostBlocksAreAskedForAgainWithNewIds) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 20000, .seed = 9, .corrupt_at = 0});
  a.armband().set_storage(storage);
  a.armband().set_upload_faults({.lose_once = {3, 7}});
  Retrieved r = retrieve(a);
  EXPECT_EQ(r.text, "CRB_FILE: 20000 bytes\r\n" + dump_of(storage));
  Requests req = upload_requests(a);
  EXPECT_EQ(req.spans, (std::vector<std::string>{"0+8800", "132+44", "308+44", "8800+8800", "17600+2400"}));
  ASSERT_EQ(req.ids.size(), 5u);
  for (size_t i = 1; i < req.ids.size(); ++i) EXPECT_EQ(req.ids[i], static_cast<uint8_t>(req.ids[i - 1] + 1));
}

TEST(Retrieve, OtherBlockFaults) {
  LiveArmband a(Model::Midge);
  auto storage = nv::sim::generate_storage({.size = 9000, .seed = 5, .corrupt_at = 0});
  a.armband().set_storage(storage);
  // A wrong id and swapped neighbours cost nothing but the one re-request.
  a.armband().set_upload_faults({.reorder = true, .wrong_id_block = 10});
  EXPECT_EQ(retrieve(a).text, "CRB_FILE: 9000 bytes\r\n" + dump_of(storage));
  // A block off the 44-byte grid fails the whole retrieval.
  a.armband().set_upload_faults({.misaligned_block = 5});
  EXPECT_EQ(retrieve(a).result, -1);
}

TEST(Retrieve, InitialRetriesPerGeneration) {
  for (auto [model, sends] : {std::pair{Model::GL24, 5u}, std::pair{Model::VX35, 20u}}) {
    LiveArmband a(model);
    a.armband().set_storage(nv::sim::generate_storage({.size = 1000}));
    a.armband().set_upload_faults({.silent_requests = 1000});
    EXPECT_EQ(retrieve(a).result, -1);
    EXPECT_EQ(upload_requests(a).ids.size(), sends) << "first request and its retries";
    // One fewer silent request than the limit allows is recovered.
    LiveArmband b(model);
    auto storage = nv::sim::generate_storage({.size = 1000, .corrupt_at = 0});
    b.armband().set_storage(storage);
    b.armband().set_upload_faults({.silent_requests = sends - 1});
    EXPECT_EQ(retrieve(b).text, "CRB_FILE: 1000 bytes\r\n" + dump_of(storage));
  }
}

TEST(Retrieve, ThreeMegabytesWithATenthOfTheBlocksLost) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 3u << 20, .seed = 21, .corrupt_at = 0});
  a.armband().set_storage(storage);
  a.armband().set_upload_faults({.loss_per_mille = 100, .seed = 99});
  Retrieved r = retrieve(a);
  ASSERT_GT(r.result, 0);
  EXPECT_TRUE(r.text == "CRB_FILE: 3145728 bytes\r\n" + dump_of(storage)) << "byte-identical";
}

// "retrieve RAW offset count": a part of the storage as stored, for programs that fetch a
// storage larger than the retrieval buffer in parts.
TEST(Retrieve, RawPartsOfTheStorage) {
  LiveArmband a(Model::VX31);
  auto storage = nv::sim::generate_storage({.size = 4u << 20, .seed = 13, .serial = 0x1234});
  a.armband().set_storage(storage);
  auto hex = [&](size_t from, size_t count) {
    std::string text;
    char two[3];
    for (size_t i = from; i < from + count; ++i) {
      std::snprintf(two, sizeof two, "%02x", storage[i]);
      text += two;
    }
    return text;
  };
  Retrieved r = retrieve(a, "retrieve RAW 100 50");
  ASSERT_GT(r.result, 0);
  EXPECT_EQ(r.text, "CRB_FILE: 4194304 bytes of 8388608\r\nRAW 100 50 SERIAL 3100788 GENERATION 26\r\n" + hex(100, 50) +
                        "\r\n");
  EXPECT_EQ(upload_requests(a).spans, (std::vector<std::string>{"100+50"}));

  // The part beyond the retrieval buffer, cut to what is in use: requests of 8800 bytes.
  r = retrieve(a, "retrieve RAW 3141600 3141600");
  const size_t rest = (4u << 20) - 3141600;
  ASSERT_GT(r.result, 0);
  const std::string head =
      "CRB_FILE: 4194304 bytes of 8388608\r\nRAW 3141600 " + std::to_string(rest) + " SERIAL 3100788 GENERATION 26\r\n";
  EXPECT_EQ(r.text.substr(0, head.size()), head);
  EXPECT_TRUE(r.text == head + hex(3141600, rest) + "\r\n") << "byte-identical";
  std::vector<std::string> spans = upload_requests(a).spans;
  ASSERT_EQ(spans.size(), 1 + (rest + 8799) / 8800);
  EXPECT_EQ(spans[1], "3141600+8800");
  EXPECT_EQ(spans.back(), std::to_string(3141600 + rest / 8800 * 8800) + "+" + std::to_string(rest % 8800));

  // Nothing past the end; sizes only.
  EXPECT_EQ(retrieve(a, "retrieve RAW 4194304 10").text,
            "CRB_FILE: 4194304 bytes of 8388608\r\nRAW 4194304 0 SERIAL 3100788 GENERATION 26\r\n\r\n");
  // The whole storage at once is still refused: the library's buffer holds 3145728 bytes.
  EXPECT_EQ(retrieve(a).result, -1);
  for (const char* bad : {"retrieve RAW", "retrieve RAW 1", "retrieve RAW x 5", "retrieve RAW 5 -1", "retrieve RAW 1 2 3"})
    EXPECT_EQ(retrieve(a, bad).result, -1) << bad;
}

TEST(Retrieve, ARawPartThatDoesNotFitTheCallersBufferIsRefused) {
  LiveArmband a(Model::VX31);
  a.armband().set_storage(nv::sim::generate_storage({.size = 20000, .seed = 13}));
  EXPECT_EQ(retrieve(a, "retrieve RAW 0 20000", 30000).result, -4) << "the reply does not fit";
  EXPECT_GT(retrieve(a, "retrieve RAW 0 20000", 40200).result, 0);
}

// A new virtual armband holds a recording, so that retrieving from it shows real data:
// several sessions with channels at different rates, ECG, beats and readings, restarts.
TEST(Retrieve, TheDefaultStorageIsARecording) {
  LiveArmband a(Model::VX31);
  Retrieved r = retrieve(a);
  ASSERT_GT(r.result, 0);
  EXPECT_EQ(r.text.rfind("CRB_FILE: 786432 bytes\r\nSESSION-BEGIN0502Glimmer2_0000000002f5074", 0), 0u)
      << r.text.substr(0, 120);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = r.text.find(what); at != std::string::npos; at = r.text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_GE(count("HRTBEAT "), 3u) << "sessions";
  for (const char* section : {"RAWECG", "WEIGHT", "BPPULSE", "GLUCOSE", "DIAGNSTC", "TIMESTMP"})
    EXPECT_EQ(count(section), count("HRTBEAT ")) << section;
  // Channels at 8, 1 and 0.1 samples a second (divisors 4, 32 and 320).
  for (const char* rate : {"0c", "00200004ACCX", "00200020GSR", "00200140VBAT"}) EXPECT_GT(count(rate), 0u) << rate;
  EXPECT_EQ(r.text.find("ERROR-"), std::string::npos);
}
