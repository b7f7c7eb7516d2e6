package com.norvale.test;

import java.util.Arrays;
import java.util.Objects;

/** The checks of the Java host programs: one line per check ("PASS name" or "FAIL name: ..."). */
final class Checks {
    private static int failures;

    private Checks() {}

    static int failures() {
        return failures;
    }

    static void check(String name, boolean ok, String detail) {
        if (ok) {
            System.out.println("PASS " + name);
        } else {
            ++failures;
            System.out.println("FAIL " + name + ": " + detail);
        }
    }

    static void same(String name, Object expected, Object actual) {
        boolean ok = Objects.deepEquals(expected, actual);
        check(name, ok, "expected " + show(expected) + ", got " + show(actual));
    }

    static String show(Object value) {
        if (value instanceof byte[]) return Arrays.toString((byte[]) value);
        if (value instanceof Object[]) return Arrays.deepToString((Object[]) value);
        if (value instanceof String) {
            StringBuilder out = new StringBuilder("\"");
            for (char c : ((String) value).toCharArray()) {
                out.append(c < 0x20 || c > 0x7E ? String.format("\\u%04x", (int) c) : String.valueOf(c));
            }
            return out.append('"').toString();
        }
        return String.valueOf(value);
    }
}
