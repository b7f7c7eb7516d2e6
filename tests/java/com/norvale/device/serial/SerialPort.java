package com.norvale.device.serial;

/** The raw serial port of a protocol library (qlserial24, qlserial25, qlserial26). */
public class SerialPort {
    public native boolean open(String portName);
    public native boolean close();
    public native int getBaudRate();
    public native int setBaudRate(int rate);
    public native boolean setAddr(int host, int armband);
    public native boolean setMedium(int medium);
    public native boolean setEncoding(int encoding);
    public native boolean setPromiscuous(boolean on);
    public native boolean isTimeout();
    public native boolean writeBytes(byte[] line, int length);
    public native boolean writeBytesWithProgress(byte[] line, int length);
    public native int getBytesRead();
    public native byte[] readBytes(int unused);
    public native byte[] listen();

    /** Called by writeBytesWithProgress while a command runs. */
    public void progress(int percent) {}
}
