package com.norvale.device.serial;

/** The serial port of the command dispatch library (qlcomm5): the port is named first. */
public class SerialPort3 {
    public native boolean initPortName(String portName);
    public native boolean open();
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

    public final java.util.List<Integer> percents = new java.util.ArrayList<>();

    /** Called by writeBytesWithProgress while a command runs. */
    public void progress(int percent) {
        percents.add(percent);
    }
}
