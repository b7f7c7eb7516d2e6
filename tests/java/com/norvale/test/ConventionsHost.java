package com.norvale.test;

/**
 * Natives written with the shared conventions. This class has no progress method, so its
 * own instances get no progress; the subclasses below bring one (or one that does not fit).
 */
public class ConventionsHost {
    /** The text back, made again from the native's copy. */
    public native String echo(String text);

    /** The text's bytes as the native sees them; null for a null or empty text. */
    public native byte[] textBytes(String text);

    /** A new array with the same bytes; null for null. */
    public native byte[] copyBytes(byte[] data);

    /** Adds one to every byte in place; false for null. */
    public native boolean addOne(byte[] data);

    /** The text split at every space; an empty text gives no words; null for null. */
    public native String[] words(String text);

    /** A new array of length zero bytes with as much of data copied to its start as fits; null on failure. */
    public native byte[] padded(byte[] data, int length);

    public native boolean isNonZero(int value);

    /** A new array of zero bytes; null when it cannot be made. */
    public native byte[] zeroedArray(int length);

    /** Reports step * 100 / steps for step 0..steps directly; true when a progress method was found. */
    public native boolean directProgress(int steps);

    /** As directProgress, through a reporter that holds the object and gets its own environment. */
    public native boolean deferredProgress(int steps);

    /** Reports one percentage through the deferred reporter from a thread the VM does not know. */
    public native boolean deferredProgressFromThread(int percent);

    /** 0: succeeds (true); 1: the body throws a C++ exception; 2: it leaves a Java exception pending. */
    public native boolean guarded(int failure);
}
