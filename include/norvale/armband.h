/* Text command interface of the armband protocol libraries (qlserial24, qlserial25,
 * qlserial26) and of the command dispatch library (qlcomm5).
 *
 * Host programs load a library by file name and look the functions up by these names.
 * Results: 0 or a count on success, negative codes on failure (see each function).
 * One caller at a time: calls into one loaded library must not overlap. */
#ifndef NORVALE_ARMBAND_H
#define NORVALE_ARMBAND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a long command: done is 0 while it runs and 1 at its end, percent 0..100,
 * text a short status text or NULL, reserved always 0. The result is ignored. */
typedef int (*ProgressCallback)(int32_t done, int32_t percent, const char *text, int32_t reserved);

/* CommandListEntry.flags */
#define CL_CONTINUE_ON_ERROR 0x1u /* a failure of this entry does not end the run */
#define CL_STOP_ON_ERROR 0x2u     /* a failure ends the run; SendCommands returns the index */
#define CL_NEEDS_CAPABILITY 0x4u  /* run only when capabilityMask meets the armband's capabilities */

typedef struct CommandListEntry {
  char *command;          /* the command line, allocated with calloc/malloc */
  char *reply;            /* the reply text, NULL until stored; allocated by the library */
  intptr_t callerValue;   /* never read by the library */
  uint32_t flags;
  uint32_t capabilityMask;
  int32_t status;         /* -1 running or failed, -2 skipped for a capability, 0 done */
} CommandListEntry;

/* A caller-owned list. Texts are allocated with the C library's allocator (heap is NULL)
 * so that the library can replace and the caller can free them. */
typedef struct CommandList {
  void *heap;
  int32_t count;
  int32_t capacity;
  CommandListEntry *entries;
  int32_t failedIndex;
} CommandList;

/* Runs one command line on the armband at port (e.g. "COM7", at most 15 characters).
 * myaddr/hisaddr: packet addresses, 0 keeps the previous one; medium 0 cradle, 1 radio.
 * out must hold outlen + 1 bytes. Returns the reply length, -1 command failed, -2 port
 * not opened, -4 reply longer than outlen. */
int32_t SendCommand(const char *port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                    ProgressCallback callback, const char *command, char *out, uint32_t outlen);

/* Runs every command of list over one opening of the port. Returns count when the list
 * was worked through, the index of a failed CL_STOP_ON_ERROR entry, -1 when another entry
 * failed (index in failedIndex), -2 port not opened, -4 out of memory (failedIndex). */
int32_t SendCommands(const char *port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                     ProgressCallback callback, CommandList *list);

/* Kept for callers of old: -3 without callback, -2 port not opened, otherwise -1. */
int32_t DebugArmband(const char *port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback);

/* Kept for callers of old: -1 when enable is 0 or callback is NULL, otherwise 0. */
int32_t DebugStream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback);

#ifdef __cplusplus
}
#endif

#endif
