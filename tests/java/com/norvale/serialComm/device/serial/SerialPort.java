package com.norvale.serialComm.device.serial;

/** The same serial port of qlcomm5 under its second package name. */
public class SerialPort {
    public native boolean initPortName(String portName);
    public native boolean open();
    public native boolean close();
    public native int getBaudRate();
    public native boolean setAddr(int host, int armband);
    public native boolean writeBytes(byte[] line, int length);
    public native int getBytesRead();
    public native byte[] readBytes(int unused);
}
