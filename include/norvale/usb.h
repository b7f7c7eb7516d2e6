/* The USB port and driver library (qlusb5): which COM ports belong to armbands, the port
 * type behind a port, and the armband's USB driver packages.
 *
 * Port numbers are the digits after "COM" in a port name. The port type (NV_PORT_TYPE_) is
 * the armband model behind a port; any value that is not one of the four means no armband.
 *
 * Driver mode (most functions): the port type bits choose driver families; the high 16
 * bits choose how their answers combine: 2 "all", 0 "any". Callers pass
 * NV_DRIVER_MODE_ANY (every family, "any"); the library asks itself with NV_DRIVER_MODE_ALL.
 *
 * One caller at a time: calls must not overlap. Nothing is kept about ports between calls.
 * The log goes to nvlog.txt in the folder set by SetLogDir (default: the temporary folder). */
#ifndef NORVALE_USB_H
#define NORVALE_USB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The port types: one bit each, so that they also choose driver families. These are the
 * types the whole system knows; qlcomm5, qlfirmware5 and the wizard choose by them. */
#define NV_PORT_TYPE_NONE (-1) /* no armband (GetPortType) */
#define NV_PORT_TYPE_GL24 2
#define NV_PORT_TYPE_MIDGE 4
#define NV_PORT_TYPE_VX35 8
#define NV_PORT_TYPE_VX31 16

#define NV_DRIVER_MODE_ANY 30u      /* the four families, "any" */
#define NV_DRIVER_MODE_ALL 0x2001Eu /* the four families, "all" */

/* Results besides 0 (the questions, Is... and CanInstallDriver, answer 1 or 0). */
#define NV_USB_FAILED (-1)
#define NV_USB_INF_NOT_VALID (-2) /* InstallDriver: an INF or catalogue missing or unsigned */
#define NV_USB_ACCESS_DENIED (-3) /* InstallDriver: the user is not an administrator */
#define NV_USB_RESTART_NEEDED 1   /* RemoveDriver: done, the system asks for a restart */
#define NV_USB_REMOVED 1          /* Remove...DriverZombie: something was removed */

/* Where GetPortTypeAndDevice found a port. */
#define NV_DEVICE_ARMBAND 1
#define NV_DEVICE_WIRELESS 2 /* the wireless communicator */

/* Port lists. count must not be NULL. With ports NULL only the number of ports is stored
 * in *count. Otherwise *count holds the places of ports (and types); when there are more
 * ports than places the call answers NV_USB_FAILED and leaves *count alone, else it fills
 * the arrays in ascending port order, stores the number of ports and answers 0. */
int32_t GetArmbandPorts(uint32_t mode, uint32_t *ports, uint32_t *count);
int32_t GetWirelessPorts(uint32_t mode, uint32_t *ports, uint32_t *count);
/* armband 1 lists armband ports, 0 the wireless communicator's ports. */
int32_t GetPortsAndTypes(uint32_t mode, uint32_t *ports, uint32_t *types, uint32_t *count, int32_t armband);
/* The number of ports, or NV_USB_FAILED. */
int32_t GetArmbandCount(uint32_t mode);
int32_t GetWirelessCount(uint32_t mode);

/* The port type behind COM<port>, or NV_PORT_TYPE_NONE. */
int32_t GetPortType(int32_t port);
/* 0 when found: *type the port type, *device NV_DEVICE_ARMBAND or NV_DEVICE_WIRELESS;
 * either pointer may be NULL. Else NV_USB_FAILED. */
int32_t GetPortTypeAndDevice(int32_t port, int32_t *type, int32_t *device);

/* Installs the driver packages of the mode's families that are not installed yet:
 * 0, or NV_USB_FAILED (files or pre-install failed), NV_USB_INF_NOT_VALID,
 * NV_USB_ACCESS_DENIED. */
int32_t InstallDriver(uint32_t mode);
/* Removes the mode's drivers and every device that uses them: 0, NV_USB_RESTART_NEEDED,
 * or NV_USB_FAILED when a family could not be removed. */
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
/* NV_USB_REMOVED, 0 nothing to do, or NV_USB_FAILED. */
int32_t RemoveArmbandDriverZombie(uint32_t mode);
int32_t RemoveWirelessDriverZombie(uint32_t mode);

/* Writes every driver file below folder/Win2KXPVista (unused is not read): 0 or NV_USB_FAILED. */
int32_t CopyDriverFiles(int32_t unused, const char *folder);
/* A folder filled by CopyDriverFiles to install from instead of the built-in files; NULL
 * or "" clears it. 0, or NV_USB_FAILED when the folder has 260 characters or more. */
int32_t SetDriverSourceDir(const char *folder);
/* The log folder: 0, or NV_USB_FAILED (and no change) for NULL, "" or 260 characters or more. */
int32_t SetLogDir(const char *folder);
/* 1 when the calling user may install drivers (an administrator), else 0. */
int32_t CanInstallDriver(int32_t unused);
/* 1 while the system is installing new hardware, else 0. */
int32_t IsWizardRunning(int32_t unused);

#ifdef __cplusplus
}
#endif

#endif
