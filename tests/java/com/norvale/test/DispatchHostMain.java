package com.norvale.test;

import com.norvale.common.applets.armband.FirmwareHelper3;
import com.norvale.device.serial.SerialPort;
import com.norvale.device.serial.SerialPort3;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;

import static com.norvale.test.Checks.check;
import static com.norvale.test.Checks.same;

/**
 * A Java host of the libraries' serial port and firmware natives, run by the dispatch tests
 * against a virtual armband. Prints "PASS name" or "FAIL name: ..." per check and exits with
 * 1 when any failed.
 *
 *   serialport  <qlserialNN.so> <port>                 the protocol library's own natives
 *   serialport3 <qlcomm5.so> <port> <listen signal>    a whole session through qlcomm5
 *   firmware    <qlfirmware5.so> <port> <image> <expected result>
 */
public final class DispatchHostMain {
    private DispatchHostMain() {}

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    private static String text(byte[] bytes) {
        return bytes == null ? null : new String(bytes, StandardCharsets.US_ASCII);
    }

    /** The protocol library's SerialPort on its own: settings, the two-step reply, listen. */
    private static void serialPort(String port) {
        SerialPort sp = new SerialPort();
        same("setPromiscuous before the first open", false, sp.setPromiscuous(true));
        same("writeBytes before open", false, sp.writeBytes(ascii("noop"), 4));
        same("readBytes before any getBytesRead", 1, sp.readBytes(0).length);
        same("setMedium(2) is refused", false, sp.setMedium(2));
        same("setEncoding has no effect", true, sp.setEncoding(7));
        same("baud rate until changed", 921600, sp.getBaudRate());
        same("setBaudRate answers the rate", 921600, sp.setBaudRate(921600));
        // Both addresses are 0 until set; the armband answers its broadcast address.
        same("setAddr before open", true, sp.setAddr(14, -1));
        same("open(null)", false, sp.open(null));
        same("open(port)", true, sp.open(port));
        same("setPromiscuous once opened", true, sp.setPromiscuous(false));
        same("writeBytes(null)", false, sp.writeBytes(null, 10));
        byte[] line = ascii("get battery\r\n");
        same("writeBytes with its line end", true, sp.writeBytes(line, line.length));
        int length = sp.getBytesRead();
        byte[] reply = sp.readBytes(0);
        check("reply fetched in two steps", length > 0 && reply.length == length, "length " + length);
        String withEnd = text(reply);
        same("writeBytes without the line end", true, sp.writeBytes(line, line.length - 2));
        same("same reply either way", withEnd, text(sp.readBytes(sp.getBytesRead())));
        same("not timed out", false, sp.isTimeout());
        byte[] longLine = new byte[600];
        Arrays.fill(longLine, (byte) ' ');
        System.arraycopy(ascii("noop"), 0, longLine, 0, 4);
        // Only 512 bytes are taken, and the interpreter refuses a line that long.
        same("a 600-byte line is refused", false, sp.writeBytes(longLine, longLine.length));
        same("a length beyond the array is cut to it", true, sp.writeBytes(ascii("noop"), 1000));
        same("writeBytesWithProgress", true, sp.writeBytesWithProgress(ascii("noop"), 4));
        same("listen with nobody sending", null, sp.listen());
        same("close", true, sp.close());
        same("writeBytes after close", false, sp.writeBytes(ascii("noop"), 4));
        same("close again", true, sp.close());
    }

    /** A whole session through qlcomm5, as a Java host runs one. */
    private static void serialPort3(String port, File listenSignal) throws Exception {
        SerialPort3 sp = new SerialPort3();
        same("open before initPortName", false, sp.open());
        same("initPortName(null)", false, sp.initPortName(null));
        char[] fifty = new char[50];
        Arrays.fill(fifty, 'C');
        same("initPortName of 50 characters", false, sp.initPortName(new String(fifty)));
        same("open after a refused name", false, sp.open());
        same("initPortName(port)", true, sp.initPortName(port));
        same("open", true, sp.open());
        same("getBaudRate", 921600, sp.getBaudRate());
        same("setAddr", true, sp.setAddr(14, -1));
        same("setMedium(2)", false, sp.setMedium(2));
        byte[] line = ascii("get battery\r\n");
        same("writeBytes", true, sp.writeBytes(line, line.length));
        int length = sp.getBytesRead();
        byte[] reply = sp.readBytes(0);
        check("getBytesRead and readBytes", length > 0 && reply.length == length, "length " + length);
        check("the armband's reply", text(reply).contains("attery"), text(reply));
        same("isTimeout", false, sp.isTimeout());
        same("writeBytesWithProgress", true, sp.writeBytesWithProgress(ascii("noop"), 4));
        same("writeBytes(null)", false, sp.writeBytes(null, 4));
        // The armband sends a report of its own once it sees the signal.
        Files.createFile(listenSignal.toPath());
        String report = text(sp.listen());
        check("listen gets the armband's own report", report != null && report.contains("LOGTEXT")
                && report.contains("band says hi"), String.valueOf(report));
        same("close", true, sp.close());
        same("writeBytes after close", false, sp.writeBytes(ascii("noop"), 4));

        com.norvale.serialComm.device.serial.SerialPort other =
                new com.norvale.serialComm.device.serial.SerialPort();
        same("second package: initPortName", true, other.initPortName(port));
        same("second package: setAddr", true, other.setAddr(14, -1));
        same("second package: open", true, other.open());
        same("second package: writeBytes", true, other.writeBytes(line, line.length));
        int otherLength = other.getBytesRead();
        same("second package: reply", text(reply), text(other.readBytes(otherLength)));
        same("second package: close", true, other.close());
    }

    private static void firmware(String port, String imagePath, int expected) throws Exception {
        FirmwareHelper3 helper = new FirmwareHelper3();
        byte[] image = Files.readAllBytes(Paths.get(imagePath));
        same("performUpgrade with a null port name", -20, helper.performUpgrade(image, image.length, null, 0));
        same("performUpgrade for a port with no armband", -10, helper.performUpgrade(image, image.length, "com1", 0));
        same("restartArmband(null)", -20, helper.restartArmband(null));
        same("performUpgrade", expected, helper.performUpgrade(image, image.length, port, 0));
        check("progress arrives in Java", !helper.percents.isEmpty()
                && helper.percents.get(helper.percents.size() - 1) == 100, helper.percents.toString());
    }

    public static void main(String[] args) throws Exception {
        System.load(new File(args[1]).getAbsolutePath());
        switch (args[0]) {
            case "serialport": serialPort(args[2]); break;
            case "serialport3": serialPort3(args[2], new File(args[3])); break;
            case "firmware": firmware(args[2], args[3], Integer.parseInt(args[4])); break;
            default: throw new IllegalArgumentException(args[0]);
        }
        System.out.println(Checks.failures() == 0 ? "ALL PASSED" : Checks.failures() + " FAILED");
        System.exit(Checks.failures() == 0 ? 0 : 1);
    }
}
