package com.norvale.test;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Objects;

/**
 * Calls the USB library's natives from a real VM, for both package names, on the emulated
 * system that NORVALE_SYSTEM_ROOT names (this program writes its registry). Prints "PASS"
 * or "FAIL" lines; exits with 1 when a check failed. Argument: the path of qlusb5.so.
 */
public final class UsbMain {
    private static int failures;

    private UsbMain() {}

    private static void same(String name, Object expected, Object actual) {
        if (Objects.deepEquals(expected, actual)) {
            System.out.println("PASS " + name);
        } else {
            ++failures;
            System.out.println("FAIL " + name + ": expected " + show(expected) + ", got " + show(actual));
        }
    }

    private static String show(Object value) {
        return value instanceof Object[] ? Arrays.deepToString((Object[]) value) : String.valueOf(value);
    }

    /** A registry with CDC VX31 armbands on the given ports and one FTDI wireless communicator on COM5. */
    private static void registry(Path root, int... ports) throws IOException {
        StringBuilder reg = new StringBuilder("Windows Registry Editor Version 5.00\n\n");
        StringBuilder list = new StringBuilder("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum]\n");
        for (int i = 0; i < ports.length; ++i) {
            String instance = "USB\\Vid_f3d1&Pid_0011\\I" + i;
            list.append('"').append(i).append("\"=\"").append(instance.replace("\\", "\\\\")).append("\"\n");
            reg.append("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\").append(instance).append("]\n")
               .append("\"Service\"=\"usbser\"\n\n")
               .append("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\").append(instance)
               .append("\\Device Parameters]\n\"PortName\"=\"COM").append(ports[i]).append("\"\n\n");
        }
        reg.append(list).append('\n');
        reg.append("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\FTSER2K\\Enum]\n"
                   + "\"0\"=\"FTDIBUS\\\\VID_F3D1+PID_0006+W1A\\\\0000\"\n\n"
                   + "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_F3D1+PID_0006+W1A\\0000\\Device Parameters]\n"
                   + "\"PortName\"=\"COM5\"\n");
        Path file = root.resolve("registry.reg");
        Path temp = root.resolve("registry.reg.java");
        Files.write(temp, reg.toString().getBytes(StandardCharsets.UTF_8));
        Files.move(temp, file, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                   java.nio.file.StandardCopyOption.ATOMIC_MOVE);
    }

    private interface Natives {
        String[] armband(int mode);
        String[] wireless(int mode);
        int type(int port);
        boolean installed(int mode);
        int install(int mode);
        int remove(int mode);
        boolean zombied(int mode);
        int removeZombie(int mode);
        boolean loaded(int mode);
        boolean canInstall();
        boolean wizard();
    }

    private static void run(String pkg, Natives usb, Path root) throws IOException {
        registry(root);
        same(pkg + " no armband: empty array", new String[0], usb.armband(30));
        registry(root, 12, 3, 7);
        same(pkg + " armband ports in order", new String[] {"COM3", "COM7", "COM12"}, usb.armband(30));
        same(pkg + " wireless ports", new String[] {"COM5"}, usb.wireless(30));
        same(pkg + " port type", 16, usb.type(7));
        same(pkg + " wireless type: GL24 lists it first", 2, usb.type(5));
        same(pkg + " no armband on port", -1, usb.type(4));
        int[] many = new int[101];
        for (int i = 0; i < many.length; ++i) many[i] = 100 + i;
        registry(root, Arrays.copyOf(many, 100));
        same(pkg + " 100 ports fit", 100, usb.armband(30).length);
        registry(root, many);
        same(pkg + " 101 ports: null", null, usb.armband(30));
        same(pkg + " not installed", false, usb.installed(30));
        same(pkg + " install", 0, usb.install(30));
        same(pkg + " installed", true, usb.installed(0x2001E));
        same(pkg + " loaded (VX31 on usbser)", true, usb.loaded(16));
        same(pkg + " not zombied", false, usb.zombied(30));
        same(pkg + " no zombie to remove", 0, usb.removeZombie(30));
        same(pkg + " remove", 0, usb.remove(30));
        same(pkg + " removed", false, usb.installed(30));
        same(pkg + " administrator by default", true, usb.canInstall());
        same(pkg + " no hardware being installed", false, usb.wizard());
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String rootName = System.getenv("NORVALE_SYSTEM_ROOT");
        Path root = Paths.get(Objects.requireNonNull(rootName, "NORVALE_SYSTEM_ROOT"));
        // A fresh system each run.
        if (Files.exists(root)) {
            try (java.util.stream.Stream<Path> walk = Files.walk(root)) {
                walk.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        Files.createDirectories(root);

        com.norvale.device.usb.Usb a = new com.norvale.device.usb.Usb();
        run("device.usb", new Natives() {
            public String[] armband(int mode) { return a.getArmbandPorts(mode); }
            public String[] wireless(int mode) { return a.getWirelessPorts(mode); }
            public int type(int port) { return a.getPortType(port); }
            public boolean installed(int mode) { return a.isDriverInstalled(mode); }
            public int install(int mode) { return a.installDriver(mode); }
            public int remove(int mode) { return a.removeDriver(mode); }
            public boolean zombied(int mode) { return a.isArmbandDriverZombied(mode) || a.isWirelessDriverZombied(mode); }
            public int removeZombie(int mode) { return a.removeArmbandDriverZombie(mode) + a.removeWirelessDriverZombie(mode); }
            public boolean loaded(int mode) {
                return a.isDriverLoaded(mode) && a.isArmbandDriverLoaded(mode) && !a.isWirelessDriverLoaded(8);
            }
            public boolean canInstall() { return a.canInstallDriver(0); }
            public boolean wizard() { return a.isWizardRunning(0); }
        }, root);

        com.norvale.serialComm.device.usb.Usb b = new com.norvale.serialComm.device.usb.Usb();
        run("serialComm.device.usb", new Natives() {
            public String[] armband(int mode) { return b.getArmbandPorts(mode); }
            public String[] wireless(int mode) { return b.getWirelessPorts(mode); }
            public int type(int port) { return b.getPortType(port); }
            public boolean installed(int mode) { return b.isDriverInstalled(mode); }
            public int install(int mode) { return b.installDriver(mode); }
            public int remove(int mode) { return b.removeDriver(mode); }
            public boolean zombied(int mode) { return b.isArmbandDriverZombied(mode) || b.isWirelessDriverZombied(mode); }
            public int removeZombie(int mode) { return b.removeArmbandDriverZombie(mode) + b.removeWirelessDriverZombie(mode); }
            public boolean loaded(int mode) {
                return b.isDriverLoaded(mode) && b.isArmbandDriverLoaded(mode) && !b.isWirelessDriverLoaded(8);
            }
            public boolean canInstall() { return b.canInstallDriver(0); }
            public boolean wizard() { return b.isWizardRunning(0); }
        }, root);

        System.out.println(failures == 0 ? "ALL PASSED" : failures + " FAILED");
        System.exit(failures == 0 ? 0 : 1);
    }
}
