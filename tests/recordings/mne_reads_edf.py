"""EDF+ files of generated recordings read by MNE-Python: for every session checked, each
channel's name, rate and samples (equal to the export text's), the start time, and the
heart beats among the annotations; a session whose start is unknown says so in the
recording field. The recordings are made with make_storage and turned into the export
text and EDF+ files by `nvcmd convert`.

    mne_reads_edf.py BIN_DIR WORK_DIR
"""
import datetime
import os
import subprocess
import sys

import mne
import numpy as np

BIN, WORK = sys.argv[1], sys.argv[2]
LABEL = 13
FAMILY = "0502Glimmer2_0000000"


def sessions_of_text(path):
    """The sessions of an export text: label, serial, epoch and sections in order."""
    sessions, current, last_rank = [], None, -1
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\r")
        i += 1
        if not line.startswith(("SESSION-BEGIN", "UNKNOWN-BEGIN")):
            continue
        h = line[LABEL + len(FAMILY):]
        serial, epoch = int(h[0:8], 16), int(h[8:16], 16)
        code, width, count = int(h[24:26], 16), int(h[26:28], 16), int(h[28:36], 16)
        v1, v2, name = int(h[36:40], 16), int(h[40:44], 16), h[44:].rstrip()
        ranks = {250: 100, 103: 101, 249: 102, 100: 103, 102: 104, 101: 105, 104: 107}
        rank = ranks.get(code, 106 if v1 == 128 else code) if width != 12 or v1 == 128 else code
        key = (line[:LABEL], serial, epoch)
        if current is None or rank <= last_rank or key != current["key"]:
            current = {"key": key, "known": line.startswith("SESSION"), "serial": serial, "epoch": epoch,
                       "channels": [], "beats": []}
            sessions.append(current)
        last_rank = rank
        if width == 12:
            digits = lines[i].rstrip("\r")
            i += 1
            values = [int(digits[k:k + 3], 16) for k in range(0, len(digits), 3)]
            assert len(values) == count, (name, len(values), count)
            current["channels"].append((name, v1 / v2, values))
        elif code == 250:
            for _ in range(count):
                seconds, millis = lines[i].split(".")
                i += 1
                current["beats"].append((int(seconds) - epoch) + int(millis) / 1000)
    return sessions


def check(size, seed, first_epoch, every=1):
    name = "r%d_%d" % (size, first_epoch)
    image = os.path.join(WORK, name + ".bin")
    text = os.path.join(WORK, name + ".txt")
    edf = os.path.join(WORK, name + "-edf")
    subprocess.run([os.path.join(BIN, "make_storage"), image, str(size), str(seed), "3100788", str(first_epoch)],
                   check=True)
    subprocess.run([os.path.join(BIN, "nvcmd"), "convert", image, "--output", text, "--edf", edf], check=True)
    sessions = sessions_of_text(text)
    files = sorted(os.listdir(edf)) if os.path.isdir(edf) else []
    assert len(files) == len(sessions), (size, len(files), len(sessions))
    chosen = sorted(set(list(range(0, len(sessions), every)) + ([len(sessions) - 1] if sessions else [])))
    for n in chosen:
        s = sessions[n]
        start = datetime.datetime.fromtimestamp(s["epoch"], datetime.timezone.utc)
        path = os.path.join(edf, "%d_%s_%03d.edf" % (s["serial"], start.strftime("%Y%m%dT%H%M%S"), n + 1))
        for label, rate, values in s["channels"]:
            raw = mne.io.read_raw_edf(path, include=[label], preload=True, verbose="error")
            assert raw.ch_names == [label], (path, raw.ch_names, label)
            assert raw.info["sfreq"] == rate, (path, label, raw.info["sfreq"], rate)
            data = raw.get_data()[0]
            assert np.array_equal(data[:len(values)], np.array(values, dtype=float)), (path, label)
            assert np.all(data[len(values):] == -1), (path, label, "fill after the last sample")
        whole = mne.io.read_raw_edf(path, verbose="error")
        assert whole.ch_names == [c[0] for c in s["channels"]], (path, whole.ch_names)
        beats = [a["onset"] for a in whole.annotations if a["description"] == "Heart beat"]
        assert np.allclose(beats, s["beats"], atol=1e-6), (path, beats[:3], s["beats"][:3])
        with open(path, "rb") as f:
            recording = f.read(168)[88:168].decode("ascii")
        if s["known"] and 1985 <= start.year <= 2084:
            assert whole.info["meas_date"] == start, (path, whole.info["meas_date"], start)
            assert "UNKNOWN" not in recording, recording
        elif s["known"]:
            # A start the format cannot hold: the file starts in 1985 and says why.
            assert "start outside 1985-2084" in recording, recording
            assert whole.info["meas_date"].year == 1985, whole.info["meas_date"]
        else:
            assert "UNKNOWN-BEGIN" in recording, recording
            assert whole.info["meas_date"].year == 1985, whole.info["meas_date"]
    print("size %d: %d sessions, %d read by MNE" % (size, len(sessions), len(chosen)))


check(100, 1, 1700000000)
check(60000, 5, 1700000000)
check(60000, 6, 500)
check(3 << 20, 7, 1700000000, every=400)
check(8 << 20, 8, 1700000000, every=1000)
