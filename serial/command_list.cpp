/*
 * Keeps a growable array of command entries, each owning heap copies of its command text and of
 * its reply, and runs those commands over a serial port. create sets a list to empty, add appends
 * an entry with a copied text and returns its index, and the accessors return null or 0 for any
 * index outside the list. destroy frees every text and the array, then resets the list so it can
 * be used again. send_commands walks the entries in order. Each entry's status is -1 while it
 * runs, -2 when a capability check skips it, and 0 when it succeeds, and its reply is stored on
 * the entry. Once the port is open, every exit unregisters the callback and closes the port.
 */
#include "norvale/serial/command_list.h"

#include <cstdlib>
#include <cstring>

#include "norvale/serial/library.h"

namespace nv::cmdlist {

namespace {
bool in_range(const CommandList* list, int32_t index) {
  // Checks both count and capacity, so an accessor on a freshly created list (entries null, both
  // zero) yields null or 0 instead of touching memory.
  return list && list->entries && index >= 0 && index < list->count && index < list->capacity;
}

char* copy_text(const char* text) {
  size_t n = std::strlen(text);
  // calloc gives n+1 zeroed bytes, so the memcpy of n bytes leaves the terminator already in
  // place.
  char* copy = static_cast<char*>(std::calloc(n + 1, 1));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}
}  // namespace

// Frees nothing: a list that holds entries must go through destroy, which ends by calling this.
void create(CommandList* list) { *list = CommandList{nullptr, 0, 0, nullptr, 0}; }

int32_t add(CommandList* list, const char* command_text, intptr_t caller_value, uint32_t entry_flags,
            uint32_t mask) {
  // A null or empty command text is rejected with -1 and the list is left unchanged.
  if (!list || !command_text || !*command_text) return -1;
  if (list->count >= list->capacity) {
    int32_t capacity = list->capacity + kGrowBy;
    auto* grown = static_cast<CommandListEntry*>(
        std::realloc(list->entries, static_cast<size_t>(capacity) * sizeof(CommandListEntry)));
    // On a failed realloc the old array is still owned by the list, so count, capacity and entries
    // stay valid.
    if (!grown) return -1;
    // Zeroes only the new tail, so slots beyond count hold null pointers and zero fields.
    std::memset(grown + list->capacity, 0, static_cast<size_t>(kGrowBy) * sizeof(CommandListEntry));
    list->entries = grown;
    list->capacity = capacity;
  }
  char* copy = copy_text(command_text);
  if (!copy) return -1;
  CommandListEntry& entry = list->entries[list->count];
  // A new entry starts with no reply and status 0 until send_commands sets it.
  entry = CommandListEntry{copy, nullptr, caller_value, entry_flags, mask, 0};
  // Returns the index before incrementing: the first add on an empty list returns 0.
  return list->count++;
}

const char* reply(const CommandList* list, int32_t index) {
  return in_range(list, index) ? list->entries[index].reply : nullptr;
}

void destroy(CommandList* list) {
  if (!list) return;
  if (list->entries) {
    for (int32_t i = 0; i < list->count && i < list->capacity; ++i) {
      std::free(list->entries[i].command);
      std::free(list->entries[i].reply);
    }
    std::free(list->entries);
  }
  // Resetting after freeing makes a second destroy harmless and lets the list take new adds.
  create(list);
}

const char* command(const CommandList* list, int32_t index) {
  return in_range(list, index) ? list->entries[index].command : nullptr;
}
uint32_t flags(const CommandList* list, int32_t index) { return in_range(list, index) ? list->entries[index].flags : 0; }
uint32_t capability_mask(const CommandList* list, int32_t index) {
  return in_range(list, index) ? list->entries[index].capabilityMask : 0;
}
void set_status(CommandList* list, int32_t index, int32_t status) {
  if (in_range(list, index)) list->entries[index].status = status;
}

int set_reply(CommandList* list, int32_t index, const char* text) {
  if (!in_range(list, index) || !text) return -1;
  char* copy = copy_text(text);
  if (!copy) return -1;
  // The old reply is freed only after the new copy exists, so a failed copy keeps the previous
  // reply.
  std::free(list->entries[index].reply);
  list->entries[index].reply = copy;
  return 0;
}

}  // namespace nv::cmdlist

namespace nv::serial {

namespace {
// "get capabilities" once per run: the decimal number after the reply's first ':'.
uint32_t query_capabilities(ProtocolLibrary& lib) {
  char* buffer = lib.reply_buffer();
  // A failed query counts as no capabilities, so every CL_NEEDS_CAPABILITY entry in the run is
  // skipped with -2.
  if (lib.cui_execute("get capabilities", buffer, ProtocolLibrary::kReplyBufferSize) == -1) return 0;
  size_t length = strnlen(buffer, 80);
  // A reply with no terminator in its first 80 bytes is treated as giving no capabilities.
  if (length >= 80) return 0;
  const char* colon = std::strchr(buffer, ':');
  if (!colon) return 0;
  // strtoul stops at the first non-digit: "caps: 12 x" yields 12, and a reply with no digits after
  // ':' yields 0.
  return static_cast<uint32_t>(std::strtoul(colon + 1, nullptr, 10));
}
}  // namespace

CallResult ProtocolLibrary::send_commands(const char* port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                                          ProgressCallback callback, CommandList* list) {
  Call call(*this);
  // A nested call is refused before the port is touched.
  if (!call.granted()) return {CallStatus::Reentered};
  if (!list || !reply_buffer()) return {CallStatus::CommandFailed};
  if (!open_port(port, myaddr, hisaddr, medium, kBaud)) return {CallStatus::PortNotOpened};
  register_callback(callback);

  // The query is deferred to the first entry that needs it and made at most once per run.
  bool capabilities_known = false;
  uint32_t capabilities = 0;
  std::vector<char> copy;  // grows to the longest reply of the run
  // Done with the entry count unless a break below replaces it.
  CallResult result{CallStatus::Done, list->count};
  for (int32_t i = 0; i < list->count; ++i) {
    // Set before anything else, so an entry that fails, or at which the run stops, keeps -1.
    cmdlist::set_status(list, i, -1);
    uint32_t entry_flags = cmdlist::flags(list, i);
    if (entry_flags & CL_NEEDS_CAPABILITY) {
      if (!capabilities_known) {
        capabilities = query_capabilities(*this);
        capabilities_known = true;
      }
      // Example: capabilities 0b0101 and mask 0b0010 give 0, so the entry is marked -2 and skipped
      // whatever its error flags say.
      if ((capabilities & cmdlist::capability_mask(list, i)) == 0) {
        cmdlist::set_status(list, i, -2);
        continue;
      }
    }
    const char* line = cmdlist::command(list, i);
    // A null command text is handled like a failed execution.
    if (line && cui_execute(line, reply_buffer(), kReplyBufferSize) != -1) {
      size_t n = reply_length();
      try {
        // Sized to n+1 for the terminator and reused, so it grows only when a reply is longer than
        // any before it.
        if (n >= copy.size()) copy.resize(n + 1);
      } catch (const std::bad_alloc&) {
        list->failedIndex = i;
        result = {CallStatus::OutOfMemory};
        break;
      }
      std::memcpy(copy.data(), reply_buffer(), n);
      copy[n] = '\0';
      // set_reply copies up to the first zero byte, so a reply containing a zero byte is stored
      // cut short.
      if (cmdlist::set_reply(list, i, copy.data()) != 0) {
        list->failedIndex = i;
        result = {CallStatus::OutOfMemory};
        break;
      }
      cmdlist::set_status(list, i, 0);
      continue;
    }
    // STOP_ON_ERROR is checked first: Stopped carries the index and leaves failedIndex alone.
    // CONTINUE_ON_ERROR moves on with the status at -1. With neither flag the run ends as
    // CommandFailed and failedIndex is set.
    if (entry_flags & CL_STOP_ON_ERROR) {
      result = {CallStatus::Stopped, i};
      break;
    }
    if (!(entry_flags & CL_CONTINUE_ON_ERROR)) {
      list->failedIndex = i;
      result = {CallStatus::CommandFailed};
      break;
    }
  }
  // Reached on every path after the port opened, including the out-of-memory breaks.
  register_callback(nullptr);
  close_port();
  return result;
}

}  // namespace nv::serial
