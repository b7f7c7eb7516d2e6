package com.norvale.test;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

import static com.norvale.test.Checks.check;
import static com.norvale.test.Checks.same;
import static com.norvale.test.Checks.show;

/**
 * Calls the test natives from a real VM and prints one line per check ("PASS name" or
 * "FAIL name: ..."). Exits with 1 when any check failed. Any exception reaching Java from a
 * native is a failure: natives report failure only through their results.
 */
public final class ConventionsMain {
    private ConventionsMain() {}

    private interface Group {
        void run() throws Throwable;
    }

    private static void group(String name, Group body) {
        try {
            body.run();
        } catch (Throwable escaped) {
            check(name, false, escaped + " escaped from a native");
        }
    }

    private static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; ++i) out[i] = (byte) values[i];
        return out;
    }

    private static List<Integer> expectedPercents(int steps) {
        List<Integer> out = new ArrayList<>();
        for (int step = 0; step <= steps; ++step) out.add(step * 100 / steps);
        return out;
    }

    public static void main(String[] args) {
        System.loadLibrary("nvtest_conventions");
        ConventionsHost host = new ConventionsHost();

        group("text arguments", () -> {
            for (String text : new String[] {"get battery", "", "get battery\r\n", "h\u00e9llo"}) {
                same("echo " + show(text), text, host.echo(text));
            }
            same("echo null", null, host.echo(null));
            // The native sees modified UTF-8: ASCII unchanged, U+0000 as C0 80.
            same("text bytes ascii", "set epoch 1".getBytes(StandardCharsets.US_ASCII), host.textBytes("set epoch 1"));
            same("text bytes non-ascii", bytes('h', 0xC3, 0xA9), host.textBytes("h\u00e9"));
            same("text bytes nul", bytes(0xC0, 0x80), host.textBytes("\0"));
            same("text bytes empty is null", null, host.textBytes(""));
            same("text bytes null", null, host.textBytes(null));
        });

        group("byte arrays", () -> {
            byte[] data = bytes(1, 2, 0, 0x80, 0xFF);
            byte[] copy = host.copyBytes(data);
            same("copy bytes", data, copy);
            check("copy is a new array", copy != data, "the argument came back");
            same("copy empty", new byte[0], host.copyBytes(new byte[0]));
            same("copy null", null, host.copyBytes(null));

            // Mode 0 copies the native's changes back into the Java array.
            byte[] counted = bytes(0, 1, 0x7F, 0xFF);
            same("add one returns true", true, host.addOne(counted));
            same("add one changed the array", bytes(1, 2, 0x80, 0), counted);
            same("add one empty", true, host.addOne(new byte[0]));
            same("add one null", false, host.addOne(null));

            same("padded longer", bytes(1, 2, 3, 0, 0), host.padded(bytes(1, 2, 3), 5));
            same("padded shorter", bytes(1, 2), host.padded(bytes(1, 2, 3), 2));
            same("padded to nothing", new byte[0], host.padded(bytes(1, 2, 3), 0));
            same("zeroed array", new byte[16], host.zeroedArray(16));
            same("zeroed array negative", null, host.zeroedArray(-1));
            // Far beyond the test's heap: the VM's OutOfMemoryError must stay in the native.
            same("zeroed array out of memory", null, host.zeroedArray(Integer.MAX_VALUE));
            same("after out of memory", bytes(5, 6), host.copyBytes(bytes(5, 6)));
        });

        group("string arrays", () -> {
            same("words", new String[] {"get", "", "battery"}, host.words("get  battery"));
            same("words of empty", new String[0], host.words(""));
            same("words of null", null, host.words(null));
            // More elements than a native's local reference table holds at once.
            StringBuilder text = new StringBuilder();
            for (int i = 0; i < 5000; ++i) text.append(i == 0 ? "" : " ").append("w").append(i);
            String[] many = host.words(text.toString());
            check("words many", many != null && many.length == 5000 && "w4999".equals(many[4999]),
                  "got " + (many == null ? "null" : many.length + " words"));
        });

        group("booleans", () -> {
            int[] values = {0, 1, -1, 256};
            boolean[] expected = {false, true, true, true};
            for (int i = 0; i < values.length; ++i) same("is non-zero " + values[i], expected[i], host.isNonZero(values[i]));
        });

        group("direct progress", () -> {
            ProgressHost reporting = new ProgressHost();
            same("direct found", true, reporting.directProgress(4));
            same("direct percents", expectedPercents(4), reporting.percents);
            check("direct on caller thread", reporting.threads.stream().allMatch(t -> t == Thread.currentThread()),
                  "threads " + reporting.threads);
        });

        group("deferred progress", () -> {
            ProgressHost reporting = new ProgressHost();
            same("deferred found", true, reporting.deferredProgress(10));
            same("deferred percents", expectedPercents(10), reporting.percents);
            check("deferred on caller thread", reporting.threads.stream().allMatch(t -> t == Thread.currentThread()),
                  "threads " + reporting.threads);
            same("deferred again", true, reporting.deferredProgress(1));
            List<Integer> both = new ArrayList<>(expectedPercents(10));
            both.addAll(expectedPercents(1));
            same("deferred again percents", both, reporting.percents);
        });

        group("deferred progress from another thread", () -> {
            ProgressHost reporting = new ProgressHost();
            same("thread report found", true, reporting.deferredProgressFromThread(42));
            same("thread percents", List.of(42), reporting.percents);
            Thread other = reporting.threads.isEmpty() ? null : reporting.threads.get(0);
            check("thread was another", other != null && other != Thread.currentThread(), "thread " + other);
            // Attached for the one call only: gone again once the native returns.
            check("thread detached", other != null && !other.isAlive(), "thread " + other + " still attached");
        });

        group("no progress", () -> {
            for (boolean deferred : new boolean[] {false, true}) {
                String flavour = deferred ? "deferred" : "direct";
                same(flavour + " without method", false, deferred ? host.deferredProgress(4) : host.directProgress(4));

                MisfitProgressHosts.StaticProgress.calls = 0;
                MisfitProgressHosts.StaticProgress withStatic = new MisfitProgressHosts.StaticProgress();
                same(flavour + " static method ignored", false,
                     deferred ? withStatic.deferredProgress(4) : withStatic.directProgress(4));
                same(flavour + " static method not called", 0, MisfitProgressHosts.StaticProgress.calls);

                MisfitProgressHosts.LongProgress withLong = new MisfitProgressHosts.LongProgress();
                same(flavour + " (J)V method ignored", false,
                     deferred ? withLong.deferredProgress(4) : withLong.directProgress(4));
                same(flavour + " (J)V method not called", 0, withLong.calls);

                ThrowingProgressHost throwing = new ThrowingProgressHost();
                same(flavour + " throwing progress goes on", true,
                     deferred ? throwing.deferredProgress(4) : throwing.directProgress(4));
                same(flavour + " throwing progress called every time", 5, throwing.calls);
            }
        });

        group("guard", () -> {
            same("guard success", true, host.guarded(0));
            same("guard C++ exception", false, host.guarded(1));
            same("guard pending Java exception", false, host.guarded(2));
        });

        System.out.println(Checks.failures() == 0 ? "all checks passed" : Checks.failures() + " check(s) failed");
        System.exit(Checks.failures() == 0 ? 0 : 1);
    }
}
