/* Firmware interface of the upload libraries (qlupgrade24, qlupgrade25, qlupgrade26) and of
 * the firmware dispatch library (qlfirmware5).
 *
 * A firmware image is a 16-byte header ("KR", the version text, a NUL, zeros) followed by
 * the payload the armband's bootloader takes: a record stream ended by a zero-count record
 * (generations 24 and 25) or whole 64-byte blocks (generation 26). The image belongs to the
 * caller; the library copies it. Results: 0 success, negative failures (see each function).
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

/* Uploads image (NULL: the library's default image) of imageLength bytes to the armband at
 * portName ("COM7"). reserved is passed as NULL. Results: 0 done; -1 image missing or
 * invalid (nothing was sent); -2 the armband could not be switched to its bootloader
 * (generation 26: -1, -2 or -18 from the switch); -4 the transfer failed. */
int32_t doUpgrade(void *reserved, const uint8_t *image, uint32_t imageLength, const char *portName,
                  UpgradeProgress progress);

/* qlupgrade25 only: as doUpgrade; flags bit 0 enters the bootloader by the memory-write
 * switch instead of the boot-mode packet. doUpgrade is doUpgradeEx with flags 0. */
int32_t doUpgradeEx(uint32_t flags, void *reserved, const uint8_t *image, uint32_t imageLength,
                    const char *portName, UpgradeProgress progress);

/* Restarts the armband through its bootloader. qlupgrade24: always -101. qlupgrade25: 0,
 * -1 port not opened, -2 not acknowledged. qlupgrade26: 0, the switch's result, -3 port not
 * opened, -4 token not written, -5 the armband did not come back. */
int32_t doRestart(const char *portName);

/* qlupgrade25 only: as doRestart with the flags of doUpgradeEx. */
int32_t doRestartEx(uint32_t flags, const char *portName);

/* The version text of an image: -1 image NULL; -2 imageLength below 16 or no "KR"; -3 the
 * text (or a header without its NUL) does not fit below *length; otherwise 0 with the text
 * copied into buffer (with its NUL) when buffer is not NULL and *length set to the text's
 * length. buffer and *length are left alone on failure. */
int32_t getImageVersion(const uint8_t *image, uint32_t imageLength, char *buffer, uint32_t *length);

/* As getImageVersion for the library's default image; portName is not used. -1 also when
 * the default image cannot be read. */
int32_t getDefaultVersion(const char *portName, char *buffer, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif
