package com.norvale.common.applets.armband;

import java.util.ArrayList;
import java.util.List;

/** The Java host's side of the upload libraries: the native and the progress it reports to. */
public class FirmwareHelper {
    /** Every percentage the native reported, in order. */
    public final List<Integer> seen = new ArrayList<>();

    public native int performUpgrade(byte[] image, int imageLength, String portName, int unused);

    public void progress(int percent) {
        seen.add(percent);
    }
}
