// Operations on a CommandList, the one structure whose memory crosses library
// boundaries: its texts come from the C library's allocator, so the caller that builds
// the list and the library that stores replies in it can each free what the other made.
#pragma once
#include <cstdint>

#include "norvale/armband.h"

namespace nv::cmdlist {

inline constexpr int32_t kGrowBy = 25;

// The caller's side.
void create(CommandList* list);
// The new entry's index, or -1 for a null or empty command or when memory runs out.
int32_t add(CommandList* list, const char* command, intptr_t caller_value, uint32_t flags, uint32_t capability_mask);
// The stored reply, or null when there is none or the index is out of range.
const char* reply(const CommandList* list, int32_t index);
// Frees every text and the array; the list is empty afterwards.
void destroy(CommandList* list);

// The library's side; out-of-range indexes give null / 0 and are otherwise ignored.
const char* command(const CommandList* list, int32_t index);
uint32_t flags(const CommandList* list, int32_t index);
uint32_t capability_mask(const CommandList* list, int32_t index);
void set_status(CommandList* list, int32_t index, int32_t status);
// Replaces the entry's reply with a copy of text: 0, or -1 for a bad index, a null text
// or no memory (the old reply is then kept).
int set_reply(CommandList* list, int32_t index, const char* text);

}  // namespace nv::cmdlist
