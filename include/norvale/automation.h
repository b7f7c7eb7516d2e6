/* Automation objects: software on the machine that offers methods by dispatch id, found
 * by a program identifier in the registry (HKEY_CLASSES_ROOT\<ProgID>\CLSID gives the
 * class id, HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 the shared object that serves
 * it), or registered by a running process as its running instance of a class.
 *
 * A shared object that serves classes exports NvCreateObject. The protocol libraries
 * call objects from the thread that runs the command, one call at a time. */
#ifndef NORVALE_AUTOMATION_H
#define NORVALE_AUTOMATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Argument and result kinds (NvVariant.type). */
#define NV_VT_EMPTY 0
#define NV_VT_I4 3     /* 32-bit number in .number */
#define NV_VT_TEXT 8   /* text in .text (UTF-8, allocated with malloc, may be NULL for "") */
#define NV_VT_BOOL 11  /* .number 0 false, anything else true */
/* Or-ed into the type of an in/out argument: the object may change it (and for text
 * frees the old text with free and stores a new one from malloc). */
#define NV_VT_BYREF 0x4000

typedef struct NvVariant {
  int32_t type;
  int32_t number;
  char *text;
} NvVariant;

/* Results of invoke (and of NvCreateObject). */
#define NV_S_OK 0
#define NV_E_MEMBER_NOT_FOUND (-2)  /* no method with that dispatch id */
#define NV_E_BAD_ARGUMENTS (-3)     /* wrong count or kinds of arguments */
#define NV_E_FAILED (-4)            /* the object could not do it */
#define NV_E_NO_CLASS (-5)          /* NvCreateObject: the object does not serve that class */

typedef struct NvDispatch NvDispatch;
typedef struct NvDispatchTable {
  uint32_t (*add_ref)(NvDispatch *self);
  uint32_t (*release)(NvDispatch *self); /* frees the object when the count reaches 0 */
  /* Calls method `dispid` with args[0..count-1] (in the method's order). The object
   * writes its return value into *result (which the caller clears with nv_variant_clear
   * semantics: free(result->text)). */
  int32_t (*invoke)(NvDispatch *self, int32_t dispid, NvVariant *args, int32_t count, NvVariant *result);
} NvDispatchTable;
struct NvDispatch {
  const NvDispatchTable *table;
};

/* Exported by a shared object that serves classes: a new instance of the class named by
 * its class id ("{...}" text), with one reference, configured from `config` (the path
 * in the class key's "ConfigFile" value, "" when there is none). */
typedef int32_t (*NvCreateObjectFn)(const char *clsid, const char *config, NvDispatch **object);
#define NV_CREATE_OBJECT_SYMBOL "NvCreateObject"

#ifdef __cplusplus
}
#endif

#endif
