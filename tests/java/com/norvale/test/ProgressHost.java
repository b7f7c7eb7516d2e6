package com.norvale.test;

import java.util.ArrayList;
import java.util.List;

/** Records every progress call and the thread it came on. */
public class ProgressHost extends ConventionsHost {
    public final List<Integer> percents = new ArrayList<>();
    public final List<Thread> threads = new ArrayList<>();

    public void progress(int percent) {
        percents.add(percent);
        threads.add(Thread.currentThread());
    }
}
