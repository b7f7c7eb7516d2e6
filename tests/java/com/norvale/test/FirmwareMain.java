package com.norvale.test;

import com.norvale.common.applets.armband.FirmwareHelper;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

/**
 * Uploads through one upload library's native from a real VM to a virtual armband run as
 * its own process (armband-sim). Prints "PASS name" or "FAIL name: ..." per check; exits 1
 * when any failed.
 *
 * Arguments: library armband-sim model port device-dir image-file ("-" for the default image).
 */
public final class FirmwareMain {
    private static int failures;

    private FirmwareMain() {}

    private static void check(String name, boolean ok, String detail) {
        if (ok) {
            System.out.println("PASS " + name);
        } else {
            ++failures;
            System.out.println("FAIL " + name + ": " + detail);
        }
    }

    private static boolean increasing(List<Integer> seen) {
        for (int i = 1; i < seen.size(); ++i) {
            if (seen.get(i) < seen.get(i - 1)) return false;
        }
        return true;
    }

    public static void main(String[] args) throws Exception {
        System.load(new File(args[0]).getAbsolutePath());
        String port = args[3];
        File link = new File(args[4], "com" + port);
        ProcessBuilder simBuilder = new ProcessBuilder(args[1], "--model", args[2], "--port", port, "--device-dir",
                args[4], "--reboot-ms", "2000", "--flash-ms", "3000", "--quiet");
        // What this VM may have preloaded to host a sanitized library is not the armband's.
        simBuilder.environment().remove("LD_PRELOAD");
        Process sim = simBuilder.redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        try {
            for (int i = 0; i < 200 && !Files.isSymbolicLink(link.toPath()); ++i) Thread.sleep(50);
            check("armband served", Files.isSymbolicLink(link.toPath()), link.toString());

            FirmwareHelper helper = new FirmwareHelper();
            byte[] image = args[5].equals("-") ? null : Files.readAllBytes(Paths.get(args[5]));
            int result = helper.performUpgrade(image, image == null ? 0 : image.length, "COM" + port, 0);
            check("upload", result == 0, "result " + result);
            check("progress reported", !helper.seen.isEmpty(), "none");
            check("progress in order", increasing(helper.seen), helper.seen.toString());
            check("progress within 0-100",
                    helper.seen.stream().allMatch(p -> p >= 0 && p <= 100), helper.seen.toString());

            FirmwareHelper refused = new FirmwareHelper();
            result = refused.performUpgrade(new byte[10], 10, "COM" + port, 0);
            check("short image refused", result == -1, "result " + result);
            // A length beyond the array is held to the array: still a 10-byte image.
            result = refused.performUpgrade(new byte[10], 100000, "COM" + port, 0);
            check("length held to the array", result == -1, "result " + result);
            check("no progress for a refused image", refused.seen.isEmpty(), refused.seen.toString());

            result = new FirmwareHelper().performUpgrade(null, 0, "COM99", 0);
            check("missing port fails cleanly", result == -1 || result == -2, "result " + result);
        } finally {
            sim.destroy();
            sim.waitFor();
        }
        System.exit(failures == 0 ? 0 : 1);
    }
}
