/*
 * Builds a synthetic armband storage image. The image starts with a header that describes the
 * channels and record types. Recording sessions of tagged records follow, then an end-of-data
 * byte, then erased padding up to the requested size. Writer appends little-endian integers,
 * fixed-width names and 12-bit packed values, and its xorshift generator supplies every sample
 * value. session() writes one session on a schedule driven by a step counter. generate_storage()
 * joins the header and the sessions and can overwrite one record tag to simulate corruption.
 * default_storage() caches each image by size and serial under a mutex.
 */
#include "norvale/sim/storage_generator.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace nv::sim {
namespace {

// Fills the unused slots of the eight channel slots that each record type has in the header.
constexpr uint8_t kEmpty = 0xFE;

// One record type as advertised in the header: divisor is its sampling period, and channels are
// indexes into storage_channel_names().
struct Type {
  const char* name;
  uint16_t divisor;  // in 1/32 s
  std::vector<uint8_t> channels;
};

// Five record types: three in use, two unused.
const std::vector<Type>& types() {
  static const std::vector<Type> t = {
      {"ACCEL", 4, {3, 4}},
      {"SKIN", 32, {1, 2, 6}},
      {"STATUS", 320, {0, 5, 7, 8, 9, 10, 11, 12}},
      {"UNUSED", 0, {}},
      {"UNUSED", 0, {}},
  };
  return t;
}

// Appends bytes to out. u16 and u32 write the low byte first, so u32(0x11223344) gives 44 33 22
// 11.
class Writer {
 public:
  // A xorshift state of zero would stay zero forever, so a zero seed becomes 1.
  explicit Writer(uint32_t seed) : state_(seed ? seed : 1) {}
  std::vector<uint8_t> out;
  std::vector<size_t> starts;  // where each record of the sessions begins

  bool keep_starts = true;     // only a corruption needs them
  // Records the offset of the tag byte before writing it, so starts stays ascending in write
  // order.
  void tag(uint32_t t) {
    if (keep_starts) starts.push_back(out.size());
    u8(t);
  }

  void u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) { u8(v); u8(v >> 8); }
  void u32(uint32_t v) { u16(v); u16(v >> 16); }
  // Copies at most width characters and pads with zeros; a longer text is cut to width.
  void name(const char* text, size_t width) {
    for (size_t i = 0; i < width; ++i) u8(i < std::char_traits<char>::length(text) ? static_cast<uint8_t>(text[i]) : 0);
  }
  void packed(std::initializer_list<uint16_t> list) { packed(list.begin(), list.size()); }
  // Packs each pair of 12-bit values into three bytes, high bits first. For a=0xABC and b=0x123
  // the bytes are AB C1 23. An odd last value takes two bytes with a zero low nibble.
  void packed(const uint16_t* values, size_t count) {
    for (size_t i = 0; i < count; i += 2) {
      uint16_t a = values[i] & 0xFFF;
      if (i + 1 < count) {
        uint16_t b = values[i + 1] & 0xFFF;
        u8(a >> 4); u8((a & 0xF) << 4 | b >> 8); u8(b);
      } else {
        u8(a >> 4); u8((a & 0xF) << 4);
      }
    }
  }
  // Uses the xorshift32 steps 13, 17, 5, so the whole image is determined by the seed.
  uint32_t random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

// XORs each byte of the three values into the word, high byte first, and then rotates the word
// right by one bit.
uint16_t glucose_check(uint16_t v0, uint16_t v1, uint16_t v2) {
  uint16_t c = 0xD624;
  for (uint16_t v : {v0, v1, v2})
    for (uint8_t b : {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)}) {
      c = static_cast<uint16_t>(c ^ b);
      c = static_cast<uint16_t>(c >> 1 | c << 15);
    }
  return c;
}

// Writes a 31-byte tag-54 record: tag, mfg, model, a zero word, four values, a zero, the two
// epochs and a final zero.
void external(Writer& w, uint16_t mfg, uint16_t model, const uint16_t (&values)[4], uint32_t device_epoch,
              uint32_t epoch) {
  w.tag(54); w.u16(mfg); w.u16(model); w.u16(0);
  for (uint16_t v : values) w.u16(v);
  w.u32(0); w.u32(device_epoch); w.u32(epoch); w.u32(0);
}

// One session of about `budget` bytes.
void session(Writer& w, uint32_t epoch, size_t budget) {
  // Each session is framed by tag 2 with its start epoch and tag 3 with its end epoch.
  w.tag(2); w.u32(epoch);
  // The loop tests end only before each step, so a session can overrun budget by one step's
  // records.
  size_t end = w.out.size() + budget;
  uint32_t tick = 0;  // 1/32 s since the start
  uint32_t n = 0;
  // Each pass writes one ACCEL sample; the other records fire when the step count n is a multiple
  // of their period.
  while (w.out.size() < end) {
    ++n;
    w.tag(16); w.packed({static_cast<uint16_t>(w.random()), static_cast<uint16_t>(w.random())});
    // Advances by the ACCEL period, 4/32 s, so eight steps make one second.
    tick += types()[0].divisor;
    if (n % 8 == 0) {
      w.tag(17);
      w.packed({static_cast<uint16_t>(w.random()), static_cast<uint16_t>(w.random()), static_cast<uint16_t>(w.random())});
    }
    if (n % 80 == 0) {
      w.tag(18);
      uint16_t v[8];
      for (auto& x : v) x = static_cast<uint16_t>(w.random());
      w.packed(v, 8);
    }
    // Converts 1/32 s units to 1/100 s; for example, tick 24 gives 75.
    if (n % 6 == 0) { w.tag(50); w.u32(tick * 100 / 32); }
    if (n % 24 == 0) { w.tag(49); for (int i = 0; i < 8; ++i) w.u8(w.random()); }
    if (n % 3 == 0) {
      w.tag(56);
      w.packed({static_cast<uint16_t>(w.random()), static_cast<uint16_t>(w.random()), static_cast<uint16_t>(w.random()),
                static_cast<uint16_t>(w.random())});
    }
    if (n % 200 == 0) { w.tag(48); w.u32(tick * 100 / 32); }
    if (n % 300 == 0) {
      // Whole seconds after the session's start epoch.
      uint32_t at = epoch + tick / 32;
      external(w, 3, 351, {static_cast<uint16_t>(700 + n % 200), 0, 0, 0}, at - 5, at);
      external(w, 4, 705, {static_cast<uint16_t>(110 + n % 30), static_cast<uint16_t>(70 + n % 20),
                           static_cast<uint16_t>(60 + n % 40), 0}, at - 5, at);
      uint16_t v0 = static_cast<uint16_t>(w.random()), v1 = static_cast<uint16_t>(w.random()),
               v2 = static_cast<uint16_t>(w.random());
      uint16_t check = glucose_check(v0, v1, v2);
      // Since 600 is a multiple of 300, every second batch of external records carries the flipped
      // word.
      if (n % 600 == 0) check = static_cast<uint16_t>(check ^ 0x0101);  // a bad check word now and then
      external(w, 2, 3, {v0, v1, v2, check}, at - 9, at);
    }
    // Stores -(n % 7) as a 16-bit two's complement value; n=150 gives 3, which is written as
    // 0xFFFD.
    if (n % 150 == 0) { w.tag(53); w.u16(static_cast<uint16_t>(-(static_cast<int>(n % 7)))); w.u32(n); w.u32(epoch + tick / 32); }
  }
  w.tag(3); w.u32(epoch + tick / 32);
}

}  // namespace

// A channel's position in this list is its number in the header and in Type::channels.
const std::vector<std::string>& storage_channel_names() {
  static const std::vector<std::string> names = {"VBAT", "GSR", "TSKIN", "ACCX", "ACCY", "TAMB", "HEATFLUX",
                                                 "ON",   "STEPS", "EE",  "MOD",  "VIG",  "LIGHT", "RAWECG"};
  return names;
}

StorageRecipe default_recording(size_t size, uint32_t serial) {
  StorageRecipe recipe;
  recipe.size = size;
  recipe.seed = 2023;
  recipe.serial = serial;
  recipe.first_epoch = 1699970400;  // 14 November 2023, 14:00 UTC
  // Splits the storage into about four sessions, but never smaller than 4000 bytes; size 100000
  // gives 25000.
  recipe.session_bytes = std::max<size_t>(size / 4, 4000);
  return recipe;
}

std::vector<uint8_t> generate_storage(const StorageRecipe& recipe) {
  Writer w(recipe.seed);
  // The record offsets are only needed to find the tag that a corruption overwrites.
  w.keep_starts = recipe.corrupt_at.has_value();
  const auto& names = storage_channel_names();
  const size_t tail = 1;  // the end-of-data tag
  // Keeps one byte free for the end-of-data tag.
  auto fits = [&](size_t more) { return w.out.size() + more + tail <= recipe.size; };

  std::vector<uint8_t> head;
  std::vector<size_t> head_starts;
  {
    // The header gets its own Writer. Its tag offsets stay valid after the copy, because the
    // header lands at offset 0.
    Writer h(1);
    h.tag(5); h.u32(recipe.serial);
    h.tag(6); h.u8(static_cast<uint32_t>(names.size()));
    h.tag(0);
    for (size_t i = 0; i < names.size(); ++i) { h.u8(static_cast<uint32_t>(i)); h.name(names[i].c_str(), 9); }
    h.tag(1);
    for (size_t t = 0; t < types().size(); ++t) {
      const Type& type = types()[t];
      // The type ids are 16, 17, 18…, which match the session tags used for ACCEL, SKIN and
      // STATUS.
      h.u8(16 + static_cast<uint32_t>(t));
      h.name(type.name, 9);
      h.u16(type.divisor);
      for (size_t s = 0; s < 8; ++s) h.u8(s < type.channels.size() ? type.channels[s] : kEmpty);
      // Gives the bytes per sample: 12 bits per channel rounded up, plus the tag. Three channels
      // give (9+1)/2+1=6, two give 4 and eight give 13.
      h.u8(type.channels.empty() ? 0 : static_cast<uint32_t>(type.channels.size() * 3 + 1) / 2 + 1);
      h.u8(0);
    }
    head = std::move(h.out);
    head_starts = std::move(h.starts);
  }
  w.out.reserve(recipe.size);
  // If the header does not fit, out stays empty, no session runs, and the image is only the end
  // byte and padding.
  if (fits(head.size())) {
    w.out = head;
    w.starts = head_starts;
  }
  // Sessions fill the storage; each is cut down to what still fits (its end record and
  // a restart included), and the last one ends well before the size.
  uint32_t epoch = recipe.first_epoch;
  const size_t margin = 5 + 1 + 200;  // end record, restart, the largest step of a session
  // Runs only after a header was written. The fits() test guarantees that room below cannot
  // underflow.
  while (!w.out.empty() && fits(margin + 64)) {
    size_t room = recipe.size - w.out.size() - tail - margin;
    session(w, epoch, std::min(recipe.session_bytes, room));
    // Adds session_bytes seconds plus one hour to get the next session's start epoch.
    epoch += static_cast<uint32_t>(recipe.session_bytes) + 3600;
    // Writes tag 4 between sessions when reboots is set and another session still fits.
    if (recipe.reboots && fits(margin + 64)) w.tag(4);
  }
  if (recipe.size > 0) {
    // Cuts any overrun so that the end byte lands inside size. A size of 0 yields an empty image.
    if (w.out.size() + tail > recipe.size) w.out.resize(recipe.size - tail);
    w.u8(255);
  }
  // Pads the rest with 0xFF, the erased value.
  w.out.resize(recipe.size, 0xFF);
  // The first record at or after the offset gets a tag that nothing knows.
  if (recipe.corrupt_at) {
    // The starts are ascending, so lower_bound finds the first record at or after the offset. A
    // record cut off by the truncation is skipped by the size check.
    auto at = std::lower_bound(w.starts.begin(), w.starts.end(), *recipe.corrupt_at);
    if (at != w.starts.end() && *at < w.out.size()) w.out[*at] = 200;
  }
  return w.out;
}

}  // namespace nv::sim

namespace nv::sim {

std::vector<uint8_t> default_storage(size_t size, uint32_t serial) {
  static std::mutex mutex;
  static std::map<std::pair<size_t, uint32_t>, std::vector<uint8_t>> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto [at, fresh] = made.try_emplace({size, serial});
  if (fresh) at->second = generate_storage(default_recording(size, serial));
  return at->second;
}

}  // namespace nv::sim
