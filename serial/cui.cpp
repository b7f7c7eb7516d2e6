// The command interpreter: the command table, finding a command by any unique prefix,
// splitting a line into words, and the built-in commands.
#include <cstdlib>
#include <cstring>

#include "norvale/link/bytes.h"
#include "norvale/serial/library.h"
#include "norvale/serial/text_util.h"
#include "reply.h"

namespace nv::serial {

using namespace nv::link;

namespace {

// Commands whose handlers come with later work answer with this until then.
enum class Availability { All, SpewGeneration, MemoryCommands };

// One row of the static table. A row with an empty name and a null handler is a section heading,
// and its help text names the group. The availability decides whether build_command_table copies
// the row for a generation.
struct TableRow {
  const char* name;
  Handler func;
  const char* help;
  Availability available;
};

// cui_lookup walks rows in this order, and so does its list of ambiguous matches. Several names
// share a handler (help and ?, audible and wav, and byte, word and long all use cui_mem), so only
// argv[0] tells those apart.
constexpr TableRow kCommandTable[] = {
    {"", nullptr, "Data acquisition commands", Availability::All},
    {"channel", cui_channel, "Review channel parameters", Availability::All},
    {"record", cui_record, "Define/review record parameters", Availability::All},
    {"diag", cui_diagnostic, "Show Log / State (Reboot Needed?) /Init Log/ Clear Fault Condition", Availability::All},
    {"retrieve", cui_retrieve, "Retrieve data from one of the channels", Availability::All},
    {"remind", cui_remind, "Manipulate reminders", Availability::All},
    {"spew", cui_spew, "transmit real-time values wirelessly", Availability::SpewGeneration},
    {"", nullptr, "System maintainance commands", Availability::All},
    {"discover", cui_discover, "Discover a board number", Availability::All},
    {"system", cui_system, "Show system status", Availability::All},
    {"log", cui_log, "External data logging functions", Availability::All},
    {"file", cui_file, "File manipulation", Availability::All},
    {"help", cui_help, "Display this message", Availability::All},
    {"?", cui_help, "Display this message", Availability::All},
    {"", nullptr, "PROM monitor commands", Availability::All},
    {"reboot", cui_reboot, "Cold reboot", Availability::All},
    {"bootmode", cui_bootmode, "Enter bootstrap mode", Availability::All},
    {"value", cui_value, "Read recent A/D values", Availability::All},
    {"", nullptr, "Feedback commands", Availability::All},
    {"audible", cui_audible, "Play an audible", Availability::All},
    {"wav", cui_audible, "Play an audible", Availability::All},
    {"visual", cui_visual, "Sequence through a visual", Availability::All},
    {"", nullptr, "Special purpose commands", Availability::All},
    {"noop", cui_noop, "No-op", Availability::All},
    {"set", cui_set, "Set a parameter", Availability::All},
    {"get", cui_get, "Get a parameter", Availability::All},
    {"calibrate", cui_calibrate, "Calibrate sensors", Availability::All},
    {"bin", cui_bin, "Manipulate bin parameters of offbody EE algorithm", Availability::All},
    {"transient", cui_transient, "Retrieve transient parameters", Availability::All},
    {"ontimeout", cui_ontimeout, "Exit if last command timed out", Availability::All},
    {"onerror", cui_onerror, "Exit if last command failed", Availability::All},
    {"byte", cui_mem, "Inspect or set a byte ( 8 bit) memory location", Availability::MemoryCommands},
    {"word", cui_mem, "Inspect or set a word (16 bit) memory location", Availability::MemoryCommands},
    {"long", cui_mem, "Inspect or set a long (32 bit) memory location", Availability::MemoryCommands},
};

// Headings and ordinary commands use All and are kept for every generation; the return false is
// reached only for a value outside the enum.
bool available(Availability a, const GenerationTraits& traits) {
  switch (a) {
    case Availability::All: return true;
    case Availability::SpewGeneration: return traits.has_spew;
    case Availability::MemoryCommands: return traits.has_memory_commands;
  }
  return false;
}

// The command word ends at a space or the end of the line; a line end closes it too, so
// that "help\r\n" is the same line as "help".
size_t command_word_length(const char* line) { return std::strcspn(line, " \r\n"); }

}  // namespace

// Keeps table order and keeps headings. For example, generation 25 (has_spew false,
// has_memory_commands true) gets every row except "spew".
std::vector<CommandRow> build_command_table(const GenerationTraits& traits) {
  std::vector<CommandRow> rows;
  for (const auto& row : kCommandTable)
    if (available(row.available, traits)) rows.push_back({row.name, row.func, row.help});
  return rows;
}

// The returned reference stays valid after the first call, because commands_ is only assigned
// while it is empty.
const std::vector<CommandRow>& ProtocolLibrary::commands() {
  // Every generation has commands, so an empty table is one not built yet.
  if (commands_.empty()) commands_ = build_command_table(traits_);
  return commands_;
}

// Any prefix of a name selects it: "ret" matches only "retrieve", while "re" matches record,
// retrieve, remind and reboot and is reported as ambiguous. Every prefix match is counted, so "on"
// is ambiguous between ontimeout and onerror.
const CommandRow* ProtocolLibrary::cui_lookup(const char* line) {
  size_t n = command_word_length(line);
  // An empty line, or one that starts with a space, gives a zero-length word and fails without any
  // message.
  if (n == 0) return nullptr;
  std::string word(line, n);
  const CommandRow* found = nullptr;
  int matches = 0;
  for (const auto& row : commands()) {
    // Headings are skipped so that no word can match a section title.
    if (!row.func || row.name[0] == '\0') continue;
    // Only the first n characters of the name are compared, so a shorter word still matches. A
    // word longer than the name fails, because the name's terminator differs from the word's next
    // character.
    if (std::strncmp(row.name, word.c_str(), n) == 0) {
      found = &row;
      ++matches;
    }
  }
  if (matches == 1) return found;
  if (matches == 0) {
    // Echoes the whole line, arguments included, not just the command word.
    std::fprintf(console_.out, "# '%s' is an unrecognized command\r\n", line);
    return nullptr;
  }
  std::fprintf(console_.out, "# '%s' is ambiguous: ", line);
  // A second pass over the table, this time to list every candidate after the message.
  for (const auto& row : commands())
    if (row.func && row.name[0] != '\0' && std::strncmp(row.name, word.c_str(), n) == 0)
      std::fprintf(console_.out, "%s ", row.name);
  std::fprintf(console_.out, "\r\n");
  return nullptr;
}

// Copies the line up to its first CR or LF into line_, capped at kLineSize-1 characters, then
// splits it in place. The argv_ pointers therefore point into line_ and are overwritten by the
// next call. Runs of spaces are collapsed, tabs do not separate words, and words past kMaxWords
// are dropped.
int ProtocolLibrary::cui_tokenize(const char* line) {
  size_t length = std::strcspn(line, "\r\n");
  if (length > kLineSize - 1) length = kLineSize - 1;
  std::memcpy(line_, line, length);
  line_[length] = '\0';

  int argc = 0;
  char* p = line_;
  while (*p && argc < kMaxWords) {
    while (*p == ' ') ++p;
    if (!*p) break;
    argv_[argc++] = p;
    while (*p && *p != ' ') ++p;
    // Overwrites the separating space with a terminator and steps past it, so the next word search
    // starts after it.
    if (*p) *p++ = '\0';
  }
  argv_[argc] = nullptr;
  return argc;
}

// The steps run in a fixed order: lookup (which prints any unknown or ambiguous message), the
// length check, tokenizing, then the hook check. kRefuse fails, while kPretend and kAnswered
// succeed, and none of these three runs the handler. Otherwise the handler runs, and for
// kRunThenPost a successful result is replaced by post_process's result.
int ProtocolLibrary::cui_execute(const char* line, char* out, size_t outsize) {
  // A null line fails the same way as an unknown command, including setting last_status.
  const CommandRow* row = line ? cui_lookup(line) : nullptr;
  if (!row) {
    outcome_.last_status = -1;
    return -1;
  }
  // The line buffer holds 127 characters; a longer line would lose its end, and a cut
  // value could reach the armband as if it were whole, so it is refused.
  if (std::strcspn(line, "\r\n") > kLineSize - 1) {
    std::fprintf(console_.out, "# command line longer than %d characters\r\n", static_cast<int>(kLineSize - 1));
    outcome_.last_status = -1;
    return -1;
  }
  int argc = cui_tokenize(line);
  CommandHooks& hooks = this->hooks();
  // The hook sees the tokenized words, not the raw line.
  int hook = hooks.check(argc, argv_, out, outsize);
  int result;
  if (hook == CommandHooks::kRefuse) {
    result = -1;
  } else if (hook == CommandHooks::kPretend || hook == CommandHooks::kAnswered) {
    result = 0;
  } else {
    CommandContext cx = context();
    result = row->func(cx, argc, argv_, out, outsize);
    // Post-processing follows only a zero handler result, so a failed "get battery" reply is left
    // as the handler wrote it.
    if (result == 0 && hook == CommandHooks::kRunThenPost) result = hooks.post_process(argc, argv_, out, outsize);
  }
  // Any non-negative result counts as success in last_status, while the caller still receives the
  // handler's exact value.
  outcome_.last_status = result < 0 ? -1 : 0;
  return result;
}

// ---------------------------------------------------------------------------------------

int cui_help(CommandContext& cx, int, char**, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  uint8_t command[kBlockSize];
  uint8_t answer[kBlockSize];
  ArmbandCache& cache = cx.armband();
  // The banner is fetched once per cache. On failure a placeholder is stored, so later calls
  // neither ask the device again nor report the failure again.
  if (cache.banner.empty()) {
    start_block(command, CRB_PARAMGET);
    put_le16(command, kParamGetCodeOffset, kParamBanner);
    if (cx.exchange(command, answer, 0) == 0) {
      const char* text = reinterpret_cast<const char*>(answer + kParamGetValueOffset);
      // The length is capped at kBannerSize, so a banner without a terminator cannot read past the
      // value area.
      cache.banner.assign(text, strnlen(text, ProtocolLibrary::kBannerSize));
    } else {
      cache.banner = "<Banner Not Available>";
      reply.append_text(cache.banner.c_str());
    }
  }
  // A negative part means the version is still unknown. A failed query stores fixed values, so the
  // query is not repeated.
  if (cache.version_major < 0 || cache.version_minor < 0) {
    start_block(command, CRB_PARAMGET);
    put_le16(command, kParamGetCodeOffset, kParamVersion);
    if (cx.exchange(command, answer, 0) == 0) {
      cache.version_major = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset));
      cache.version_minor = static_cast<int32_t>(get_le32(answer, kParamGetValueOffset + 4));
    } else {
      reply.append_text("Version not available");
      cache.version_major = 5;
      cache.version_minor = 2;
    }
  }
  // The banner line goes to the console stream; the reply only carries the failure notes.
  std::fprintf(cx.out(), "Loomcore Version %d.%d %s\r\n", cache.version_major, cache.version_minor,
               cache.banner.c_str());
  return 0;
}

namespace {
// Exits only when an argument is given and the condition holds. For example, "onerror 3" after a
// failed command calls exit_process(3), while a bare "onerror" always answers OK.
int exit_on(CommandContext& cx, bool condition, int argc, char** argv, char* out, size_t outsize) {
  if (argc >= 2 && condition) cx.exit_process(read_decimal(argv[1]));
  Reply reply(out, outsize, cx.out());
  reply.append_text("OK\n");
  return 0;
}
}  // namespace

int cui_onerror(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  return exit_on(cx, cx.last_failed(), argc, argv, out, outsize);
}

int cui_ontimeout(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  return exit_on(cx, cx.timed_out(), argc, argv, out, outsize);
}

int cui_spew(CommandContext& cx, int argc, char** argv, char* out, size_t outsize) {
  Reply reply(out, outsize, cx.out());
  // The usage check needs all three arguments; extra words are ignored.
  if (argc < 4) {
    reply.append_text("# usage: spew enableBits radioAddr ttlMinutes \r\n");
    return -1;
  }
  uint8_t command[kBlockSize];
  uint8_t answer[kBlockSize];
  start_block(command, CRB_SPEW);
  // Each argument is cut to one byte and stored in consecutive settings bytes. For example, "spew
  // 3 17 60" stores 3, 17 and 60, while 256 would become 0.
  for (int i = 0; i < 3; ++i) command[kSpewSettingsOffset + i] = static_cast<uint8_t>(read_decimal(argv[1 + i]));
  // The status byte is read as signed, so values 0x80 to 0xFF count as failure even when the
  // exchange itself succeeded.
  if (cx.exchange(command, answer, 0) == 0 && static_cast<int8_t>(answer[kSpewStatus]) >= 0) return 0;
  reply.append_text("cui_spew(): exchange(CRB_SPEW) failed\r\n");
  return -1;
}

}  // namespace nv::serial
