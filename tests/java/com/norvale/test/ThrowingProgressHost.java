package com.norvale.test;

/** A progress method that fails every time: the native must go on and not pass it on. */
public class ThrowingProgressHost extends ConventionsHost {
    public int calls;

    public void progress(int percent) {
        ++calls;
        throw new IllegalStateException("progress " + percent);
    }
}
