package com.norvale.serialComm.device.usb;

/** The USB library's natives as the host application declares them. */
public class Usb {
    public native String[] getArmbandPorts(int mode);
    public native String[] getWirelessPorts(int mode);
    public native int getPortType(int port);
    public native int installDriver(int mode);
    public native int removeDriver(int mode);
    public native int removeArmbandDriverZombie(int mode);
    public native int removeWirelessDriverZombie(int mode);
    public native boolean isDriverInstalled(int mode);
    public native boolean isDriverLoaded(int mode);
    public native boolean isArmbandDriverLoaded(int mode);
    public native boolean isWirelessDriverLoaded(int mode);
    public native boolean isArmbandDriverZombied(int mode);
    public native boolean isWirelessDriverZombied(int mode);
    public native boolean canInstallDriver(int unused);
    public native boolean isWizardRunning(int unused);
}
