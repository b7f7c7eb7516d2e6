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
