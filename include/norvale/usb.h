/* The USB port and driver library (qlusb5): which COM ports belong to armbands, the port
 * type behind a port, and the armband's USB driver packages.
 *
 * Port numbers are the digits after "COM" in a port name. Port types: 2 GL24, 4 Midge,
 * 8 VX35, 16 VX31; -1 (or any other value) means no armband.
 *
 * Driver mode (most functions): bit values 2 (GL24), 4 (Midge), 8 (VX35) and 16 (VX31)
 * choose driver families; the high 16 bits choose how their answers combine: 2 "all",
 * 0 "any". Callers pass 30 (every family, "any"); the library asks itself with 0x2001E.
 *
 * One caller at a time: calls must not overlap. Nothing is kept about ports between calls.
 * The log goes to nvlog.txt in the folder set by SetLogDir (default: the temporary folder). */
#ifndef NORVALE_USB_H
#define NORVALE_USB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_DRIVER_MODE_ANY 30u      /* the four families, "any" */
#define NV_DRIVER_MODE_ALL 0x2001Eu /* the four families, "all" */

/* Port lists. count must not be NULL. With ports NULL only the number of ports is stored
 * in *count. Otherwise *count holds the places of ports (and types); when there are more
 * ports than places the call answers -1 and leaves *count alone, else it fills the
 * arrays in ascending port order, stores the number of ports and answers 0. */
int32_t GetArmbandPorts(uint32_t mode, uint32_t *ports, uint32_t *count);
int32_t GetWirelessPorts(uint32_t mode, uint32_t *ports, uint32_t *count);
/* armband 1 lists armband ports, 0 the wireless communicator's ports. */
int32_t GetPortsAndTypes(uint32_t mode, uint32_t *ports, uint32_t *types, uint32_t *count, int32_t armband);
/* The number of ports, or -1. */
int32_t GetArmbandCount(uint32_t mode);
int32_t GetWirelessCount(uint32_t mode);

/* The port type behind COM<port>, or -1. */
int32_t GetPortType(int32_t port);
/* 0 when found: *type the port type, *device 1 for an armband, 2 for a wireless
 * communicator (either pointer may be NULL); else -1. */
int32_t GetPortTypeAndDevice(int32_t port, int32_t *type, int32_t *device);

/* Installs the driver packages of the mode's families that are not installed yet:
 * 0, or -1 (files or pre-install failed), -2 (INF or catalogue missing or unsigned),
 * -3 (access denied: not an administrator). */
int32_t InstallDriver(uint32_t mode);
/* Removes the mode's drivers and every device that uses them: 0, 1 when the system asks
 * for a restart, -1 when a family could not be removed. */
int32_t RemoveDriver(uint32_t mode);
/* 1 or 0. IsDriverInstalled and IsDriverCurrent are the same question. */
int32_t IsDriverInstalled(uint32_t mode);
int32_t IsDriverCurrent(uint32_t mode);
int32_t IsDriverLoaded(uint32_t mode);
int32_t IsArmbandDriverLoaded(uint32_t mode);
int32_t IsWirelessDriverLoaded(uint32_t mode);
/* Broken device entries left behind by a failed or stale installation: 1 or 0. */
int32_t IsArmbandDriverZombied(uint32_t mode);
int32_t IsWirelessDriverZombied(uint32_t mode);
/* 1 something was removed, 0 nothing to do, -1 failure. */
int32_t RemoveArmbandDriverZombie(uint32_t mode);
int32_t RemoveWirelessDriverZombie(uint32_t mode);

/* Writes every driver file below folder/Win2KXPVista (unused is not read): 0 or -1. */
int32_t CopyDriverFiles(int32_t unused, const char *folder);
/* A folder filled by CopyDriverFiles to install from instead of the built-in files; NULL
 * or "" clears it. 0, or -1 when the folder has 260 characters or more. */
int32_t SetDriverSourceDir(const char *folder);
/* The log folder: 0, or -1 (and no change) for NULL, "" or 260 characters or more. */
int32_t SetLogDir(const char *folder);
/* 1 when the calling user may install drivers (an administrator), else 0. */
int32_t CanInstallDriver(int32_t unused);
/* 1 while the system is installing new hardware, else 0. */
int32_t IsWizardRunning(int32_t unused);

#ifdef __cplusplus
}
#endif

#endif
