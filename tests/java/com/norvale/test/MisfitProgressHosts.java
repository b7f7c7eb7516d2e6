package com.norvale.test;

/** Methods named progress that are not an instance "(I)V" method: no progress for these. */
final class MisfitProgressHosts {
    private MisfitProgressHosts() {}

    static class StaticProgress extends ConventionsHost {
        static int calls;

        public static void progress(int percent) {
            ++calls;
        }
    }

    static class LongProgress extends ConventionsHost {
        int calls;

        public void progress(long percent) {
            ++calls;
        }
    }
}
