/* Text command interface of the armband protocol libraries (qlserial24, qlserial25,
 * qlserial26) and of the command dispatch library (qlcomm5).
 *
 * Host programs load a library by file name and look the functions up by these names.
 * Results: 0 or a count on success, a negative NV_CMD_ code on failure (see each function).
 * One caller at a time: calls into one loaded library must not overlap. */
#ifndef NORVALE_ARMBAND_H
#define NORVALE_ARMBAND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Failure results. A number has one meaning per function; two names share a number where
 * two functions give it different meanings. */
#define NV_CMD_FAILED (-1)          /* the command failed (SendCommands: an entry failed) */
#define NV_CMD_PORT_NOT_OPENED (-2) /* the port could not be opened */
#define NV_CMD_NO_CALLBACK (-3)     /* DebugArmband: callback is NULL */
#define NV_CMD_NO_LIBRARY (-3)      /* qlcomm5: no protocol library for the port, or it lacks the function */
#define NV_CMD_REPLY_TOO_LONG (-4)  /* SendCommand: the reply is longer than outlen; nothing was copied */
#define NV_CMD_OUT_OF_MEMORY (-4)   /* SendCommands: a reply could not be stored (failedIndex) */

/* Progress of a long command: done is 0 while it runs and 1 at its end, percent 0..100,
 * text a short status text or NULL, reserved always 0. The result is ignored. */
typedef int (*ProgressCallback)(int32_t done, int32_t percent, const char *text, int32_t reserved);

/* CommandListEntry.flags */
#define CL_CONTINUE_ON_ERROR 0x1u /* a failure of this entry does not end the run */
#define CL_STOP_ON_ERROR 0x2u     /* a failure ends the run; SendCommands returns the index */
#define CL_NEEDS_CAPABILITY 0x4u  /* run only when capabilityMask meets the armband's capabilities */

/* CommandListEntry.status */
#define CL_STATUS_DONE 0
#define CL_STATUS_FAILED (-1)  /* also while the entry runs */
#define CL_STATUS_SKIPPED (-2) /* its capabilityMask was not met */

typedef struct CommandListEntry {
  char *command;          /* the command line, allocated with calloc/malloc */
  char *reply;            /* the reply text, NULL until stored; allocated by the library */
  intptr_t callerValue;   /* never read by the library */
  uint32_t flags;
  uint32_t capabilityMask;
  int32_t status;         /* CL_STATUS_DONE, CL_STATUS_FAILED or CL_STATUS_SKIPPED */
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
 * out must hold outlen + 1 bytes. Returns the reply length, NV_CMD_FAILED,
 * NV_CMD_PORT_NOT_OPENED or NV_CMD_REPLY_TOO_LONG. */
int32_t SendCommand(const char *port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                    ProgressCallback callback, const char *command, char *out, uint32_t outlen);

/* Runs every command of list over one opening of the port. Returns count when the list
 * was worked through, the index of a failed CL_STOP_ON_ERROR entry, NV_CMD_FAILED when
 * another entry failed (index in failedIndex), NV_CMD_PORT_NOT_OPENED or
 * NV_CMD_OUT_OF_MEMORY (failedIndex). */
int32_t SendCommands(const char *port, uint32_t myaddr, uint32_t hisaddr, int32_t medium,
                     ProgressCallback callback, CommandList *list);

/* Kept for callers of old: NV_CMD_NO_CALLBACK, NV_CMD_PORT_NOT_OPENED, otherwise NV_CMD_FAILED. */
int32_t DebugArmband(const char *port, uint32_t myaddr, uint32_t hisaddr, ProgressCallback callback);

/* Kept for callers of old: NV_CMD_FAILED when enable is 0 or callback is NULL, otherwise 0. */
int32_t DebugStream(int32_t first, int32_t enable, int32_t third, ProgressCallback callback);

/* qlcomm5 answers NV_CMD_NO_LIBRARY from each function when it cannot serve the port;
 * the protocol library's own results pass through unchanged. */

#ifdef __cplusplus
}
#endif

#endif
