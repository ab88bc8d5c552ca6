#!/usr/bin/env python3
"""The program's resident set over many webcam recordings made through its window.

Usage: bench/program_recording_memory.py <build dir> [--recordings 200] [--seconds 1.5] [--heap]

Starts the program on its own Xvfb, in a fresh home, with the simulated
devices; clicks the webcam mode, then for each recording clicks the record
button, waits, clicks it again and waits until the stamped recording is in
the folder (after the compression the first start's settings ask for) and a
second more. The files stay, so the file list grows by one thumbnail a
recording, as it does for a user. Prints the resident set (VmRSS, MB) after
each recording; with --heap, at recordings 1, 20, 50, 100, 150 and 200 also
the heap's totals from glibc's malloc_stats, read by attaching gdb (it needs
ptrace rights over the program), as "held" (system bytes) and "in use".
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The main window's size and the middles of the webcam mode button and the
# record button in its layout table (app/controls/skin/SkinLayout.h).
MAIN_SIZE = "600x439"
WEBCAM_MODE = (532, 185)
RECORD = (300, 406)
HEAP_AT = {1, 20, 50, 100, 150, 200}


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def heap_totals(pid, log):
    """The last 'Total' block malloc_stats wrote to the program's stderr."""
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (void)malloc_stats()"],
                   capture_output=True, text=True, check=False)
    time.sleep(0.5)
    with open(log) as f:
        tail = f.read().split("Total (incl. mmap):")[-1]
    values = {}
    for line in tail.splitlines()[:3]:
        name, _, number = line.partition("=")
        if number.strip().isdigit():
            values[name.strip()] = int(number) / 1048576
    if "system bytes" not in values or "in use bytes" not in values:
        return ""
    return f" {values['system bytes']:>8.1f} {values['in use bytes']:>10.1f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--recordings", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=1.5, help="length of each recording")
    parser.add_argument("--heap", action="store_true", help="malloc_stats through gdb at some recordings")
    args = parser.parse_args()
    program = os.path.join(args.build, "app", "quorvid")
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is missing")

    work = tempfile.mkdtemp(prefix="program-memory-")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "Videos"))
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_VIDEOS_DIR="$HOME/Videos"\n')
    log = os.path.join(work, "program.log")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.read(read_end, 16).decode().strip()
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               QT_QPA_PLATFORM="xcb", QUORVID_SIMULATED_DEVICES="1")
    env.pop("QUORVID_HOME", None)
    with open(log, "w") as err:
        quorvid = subprocess.Popen([program], env=env, stderr=err)

    def xdotool(*words):
        return subprocess.run(["xdotool", *words], env=env, capture_output=True, text=True).stdout

    try:
        window = ""
        deadline = time.monotonic() + 60
        while not window and time.monotonic() < deadline:
            for candidate in xdotool("search", "--onlyvisible", "--pid", str(quorvid.pid)).split():
                if MAIN_SIZE in xdotool("getwindowgeometry", candidate):
                    window = candidate
            time.sleep(0.2)
        if not window:
            sys.exit("the main window did not show")

        def click(point):
            xdotool("mousemove", "--window", window, str(point[0]), str(point[1]))
            xdotool("click", "1")

        time.sleep(2)
        click(WEBCAM_MODE)
        time.sleep(4)
        print(f"{'recording':>9} {'rss MB':>8}" + (f" {'held MB':>8} {'in use MB':>10}" if args.heap else ""))
        print(f"{0:>9} {resident_mb(quorvid.pid):>8.1f}", flush=True)
        folder = os.path.join(home, "Videos", "Quorvid", "OtherDevices", "Default")
        for n in range(1, args.recordings + 1):
            click(RECORD)
            time.sleep(args.seconds)
            click(RECORD)
            deadline = time.monotonic() + 60
            while len(glob.glob(os.path.join(folder, "*-*.avi"))) < n and time.monotonic() < deadline:
                time.sleep(0.1)
            if len(glob.glob(os.path.join(folder, "*-*.avi"))) < n:
                sys.exit(f"recording {n} did not come")
            time.sleep(1.0)
            line = f"{n:>9} {resident_mb(quorvid.pid):>8.1f}"
            if args.heap and n in HEAP_AT:
                line += heap_totals(quorvid.pid, log)
            print(line, flush=True)
    finally:
        quorvid.terminate()
        try:
            quorvid.wait(60)
        except subprocess.TimeoutExpired:
            quorvid.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
