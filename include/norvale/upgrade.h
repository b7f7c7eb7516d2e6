/* Firmware interface of the upload libraries (qlupgrade24, qlupgrade25, qlupgrade26) and of
 * the firmware dispatch library (qlfirmware5).
 *
 * A firmware image is a 16-byte header ("KR", the version text, a NUL, zeros) followed by
 * the payload the armband's bootloader takes: a record stream ended by a zero-count record
 * (generations 24 and 25) or whole 64-byte blocks (generation 26). The image belongs to the
 * caller; the library copies it. Results: 0 success, negative failures named below.
 * One upload at a time per library in a process; every call blocks the calling thread and
 * reports progress on it. Each library appends its diagnostics to nvupgrade.txt in the
 * temporary folder.
 *
 * Java: class com.norvale.common.applets.armband.FirmwareHelper, instance method
 *   native int performUpgrade(byte[] image, int imageLength, String portName, int unused);
 * progress goes to the object's method "progress" (I)V when it has one. */
#ifndef NORVALE_UPGRADE_H
#define NORVALE_UPGRADE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The percentage of the upload done so far, 0..100, on the thread of the upload call. */
typedef void (*UpgradeProgress)(int32_t percent);

/* doUpgradeEx and doRestartEx flags: enter the bootloader by the memory-write switch
 * instead of the boot-mode packet (qlupgrade25). Other bits are not looked at. */
#define NV_UPGRADE_MEMORY_WRITE_SWITCH 0x1u

/* Results of doUpgrade and doUpgradeEx (and of the Java performUpgrade). */
#define NV_UPGRADE_OK 0
#define NV_UPGRADE_BAD_IMAGE (-1)       /* image missing or invalid; nothing was sent */
#define NV_UPGRADE_NO_BOOTLOADER (-2)   /* the armband could not be switched to its bootloader
                                         * (qlupgrade26 answers its NV_SWITCH26_ codes instead) */
#define NV_UPGRADE_TRANSFER_FAILED (-4) /* the transfer failed; the log says where */

/* qlupgrade26's switch to the bootloader; doUpgrade and doRestart pass these through. */
#define NV_SWITCH26_NO_PORT (-1)    /* the port could not be opened */
#define NV_SWITCH26_NO_RETURN (-2)  /* the port did not come back with the bootloader behind it */
#define NV_SWITCH26_NO_MEMORY (-18) /* no buffer for the switch packets */

/* Results of doRestart and doRestartEx besides 0. */
#define NV_RESTART_UNSUPPORTED (-101)       /* qlupgrade24: it cannot restart an armband */
#define NV_RESTART25_NO_PORT (-1)           /* qlupgrade25: the port could not be opened (either step) */
#define NV_RESTART25_NOT_ACKNOWLEDGED (-2)  /* qlupgrade25: the bootloader did not take the end line */
#define NV_RESTART26_NO_PORT (-3)           /* qlupgrade26: the port could not be opened after the switch */
#define NV_RESTART26_TOKEN_NOT_WRITTEN (-4) /* qlupgrade26: the restart token could not be written */
#define NV_RESTART26_NO_RETURN (-5)         /* qlupgrade26: the armband did not come back */

/* Results of getImageVersion and getDefaultVersion besides 0. */
#define NV_IMAGE_MISSING (-1)    /* image NULL (getDefaultVersion: the default image cannot be read) */
#define NV_IMAGE_BAD_HEADER (-2) /* shorter than 16 bytes, or no "KR" */
#define NV_IMAGE_NO_ROOM (-3)    /* the text (or a header without its NUL) does not fit below *length */

/* qlfirmware5's own failures; every other result is the upload library's. Its
 * NV_FIRMWARE_NO_LIBRARY has the number of NV_UPGRADE_TRANSFER_FAILED, so a caller of
 * qlfirmware5 cannot tell the two apart by the number alone. */
#define NV_FIRMWARE_NO_LIBRARY (-4)     /* no upload library for the port's type, or it cannot be loaded */
#define NV_FIRMWARE_NO_ENTRY_POINT (-5) /* the upload library lacks the function */

/* Uploads image (NULL: the library's default image) of imageLength bytes to the armband at
 * portName ("COM7"). reserved is passed as NULL. Results: NV_UPGRADE_OK,
 * NV_UPGRADE_BAD_IMAGE (nothing was sent), NV_UPGRADE_NO_BOOTLOADER (qlupgrade26: an
 * NV_SWITCH26_ code), NV_UPGRADE_TRANSFER_FAILED. */
int32_t doUpgrade(void *reserved, const uint8_t *image, uint32_t imageLength, const char *portName,
                  UpgradeProgress progress);

/* qlupgrade25 only: as doUpgrade, with flags (NV_UPGRADE_MEMORY_WRITE_SWITCH). doUpgrade
 * is doUpgradeEx with flags 0. */
int32_t doUpgradeEx(uint32_t flags, void *reserved, const uint8_t *image, uint32_t imageLength,
                    const char *portName, UpgradeProgress progress);

/* Restarts the armband through its bootloader: 0 or an NV_RESTART code (qlupgrade26 also
 * an NV_SWITCH26_ code). */
int32_t doRestart(const char *portName);

/* qlupgrade25 only: as doRestart with the flags of doUpgradeEx. */
int32_t doRestartEx(uint32_t flags, const char *portName);

/* The version text of an image: 0 with the text copied into buffer (with its NUL) when
 * buffer is not NULL and *length set to the text's length, or an NV_IMAGE_ code.
 * buffer and *length are left alone on failure. qlfirmware5 answers this itself, with
 * NV_IMAGE_BAD_HEADER for a NULL image and *length never changed. */
int32_t getImageVersion(const uint8_t *image, uint32_t imageLength, char *buffer, uint32_t *length);

/* As getImageVersion for the library's default image; portName is not used.
 * NV_IMAGE_MISSING also when the default image cannot be read. */
int32_t getDefaultVersion(const char *portName, char *buffer, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif
