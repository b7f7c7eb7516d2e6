/* The public headers as a C host program sees them: they compile as C, and their names
 * carry the numbers that callers of old compare with. */
#include "norvale/armband.h"
#include "norvale/automation.h"
#include "norvale/upgrade.h"
#include "norvale/usb.h"

_Static_assert(NV_CMD_FAILED == -1 && NV_CMD_PORT_NOT_OPENED == -2, "command results");
/* Two names share -3 here, and two more share -4 on the next line. A caller switching on the
   result therefore cannot use both names of a pair as separate case labels. */
_Static_assert(NV_CMD_NO_CALLBACK == -3 && NV_CMD_NO_LIBRARY == -3, "command results");
_Static_assert(NV_CMD_REPLY_TOO_LONG == -4 && NV_CMD_OUT_OF_MEMORY == -4, "command results");
/* 0, -1 and -2 are the statuses the command list tests read back from each entry. */
_Static_assert(CL_STATUS_DONE == 0 && CL_STATUS_FAILED == -1 && CL_STATUS_SKIPPED == -2, "list entry status");

_Static_assert(NV_UPGRADE_OK == 0 && NV_UPGRADE_BAD_IMAGE == -1, "upload results");
_Static_assert(NV_UPGRADE_NO_BOOTLOADER == -2 && NV_UPGRADE_TRANSFER_FAILED == -4, "upload results");
/* The generation-26 switch codes are not consecutive: -1, -2, then -18. */
_Static_assert(NV_SWITCH26_NO_PORT == -1 && NV_SWITCH26_NO_RETURN == -2 && NV_SWITCH26_NO_MEMORY == -18,
               "generation 26 switch results");
_Static_assert(NV_RESTART_UNSUPPORTED == -101, "restart results");
/* Generation 25's restart codes (-1, -2) and generation 26's (-3 to -5) do not overlap, and
   NV_RESTART_UNSUPPORTED at -101 lies apart from both. */
_Static_assert(NV_RESTART25_NO_PORT == -1 && NV_RESTART25_NOT_ACKNOWLEDGED == -2, "restart results");
_Static_assert(NV_RESTART26_NO_PORT == -3 && NV_RESTART26_TOKEN_NOT_WRITTEN == -4 && NV_RESTART26_NO_RETURN == -5,
               "restart results");
_Static_assert(NV_IMAGE_MISSING == -1 && NV_IMAGE_BAD_HEADER == -2 && NV_IMAGE_NO_ROOM == -3, "image version results");
/* The firmware dispatch codes continue where the image version codes (-1 to -3) stop. */
_Static_assert(NV_FIRMWARE_NO_LIBRARY == -4 && NV_FIRMWARE_NO_ENTRY_POINT == -5, "firmware dispatch results");
_Static_assert(NV_UPGRADE_MEMORY_WRITE_SWITCH == 1u, "upload flags");

_Static_assert(NV_PORT_TYPE_GL24 == 2 && NV_PORT_TYPE_MIDGE == 4 && NV_PORT_TYPE_VX35 == 8 && NV_PORT_TYPE_VX31 == 16,
               "port types");
_Static_assert(NV_PORT_TYPE_NONE == -1, "no port type");
/* Worked out, the mode is 2 | 4 | 8 | 16 = 30. */
_Static_assert(NV_DRIVER_MODE_ANY == (NV_PORT_TYPE_GL24 | NV_PORT_TYPE_MIDGE | NV_PORT_TYPE_VX35 | NV_PORT_TYPE_VX31),
               "the driver mode of every family is the four port types");
/* 2u << 16 is 131072, so NV_DRIVER_MODE_ALL is 131072 | 30 = 131102. */
_Static_assert(NV_DRIVER_MODE_ALL == ((2u << 16) | NV_DRIVER_MODE_ANY), "the same families, all answering");
_Static_assert(NV_USB_FAILED == -1 && NV_USB_INF_NOT_VALID == -2 && NV_USB_ACCESS_DENIED == -3, "driver results");
/* The two driver results share 1, so a caller cannot tell them apart by value. */
_Static_assert(NV_USB_RESTART_NEEDED == 1 && NV_USB_REMOVED == 1, "driver results");
_Static_assert(NV_DEVICE_ARMBAND == 1 && NV_DEVICE_WIRELESS == 2, "device kinds");

_Static_assert(NV_S_OK == 0 && NV_E_MEMBER_NOT_FOUND == -2 && NV_E_BAD_ARGUMENTS == -3 && NV_E_FAILED == -4 &&
                   NV_E_NO_CLASS == -5,
               "automation results");

/* The functions' types as a C caller declares its pointers; compared without being
 * evaluated, so that nothing needs to be linked. */
typedef int32_t (*SendCommandFn)(const char *, uint32_t, uint32_t, int32_t, ProgressCallback, const char *, char *,
                                 uint32_t);
typedef int32_t (*DoUpgradeFn)(void *, const uint8_t *, uint32_t, const char *, UpgradeProgress);
typedef int32_t (*GetPortTypeFn)(int32_t);

int main(void) {
  /* sizeof does not evaluate its operand, so each comparison is only type-checked. A header
     signature that differs from the typedef makes these pointers of incompatible types, which a C
     compiler must diagnose. */
  SendCommandFn send = 0;
  DoUpgradeFn upgrade = 0;
  GetPortTypeFn type = 0;
  (void)sizeof(send == SendCommand);
  (void)sizeof(upgrade == doUpgrade);
  (void)sizeof(type == GetPortType);
  /* Plain int constants: usable as case labels of the functions' int32_t results. */
  int32_t result = NV_CMD_PORT_NOT_OPENED;
  /* result is -2, so the second label matches and the program exits 0. A constant that was not an
     integer constant expression would fail to compile as a case label. */
  switch (result) {
    case NV_CMD_FAILED:
    case NV_CMD_PORT_NOT_OPENED: return 0;
    default: return 1;
  }
}
