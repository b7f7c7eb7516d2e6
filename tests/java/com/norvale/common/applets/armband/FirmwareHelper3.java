package com.norvale.common.applets.armband;

import java.util.ArrayList;
import java.util.List;

/** The firmware natives of the firmware dispatch library (qlfirmware5). */
public class FirmwareHelper3 {
    public native int performUpgrade(byte[] image, int imageLength, String portName, int unused);
    public native int restartArmband(String portName);

    public final List<Integer> percents = new ArrayList<>();

    public void progress(int percent) {
        percents.add(percent);
    }
}
