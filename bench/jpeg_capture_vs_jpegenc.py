#!/usr/bin/env python3
"""CPU per frame of a capture to a JPEG file, against gst-launch-1.0's jpegenc.

Usage: bench/jpeg_capture_vs_jpegenc.py <build dir> [--frames N] [--folder /dev/shm]

For each size (640x480, 1920x1080) and quality (100, 75), in the same run:
  - jpegenc: CPU of `videotestsrc num-buffers=N ! video/x-raw,format=BGRx,... !
    jpegenc quality=Q ! multifilesink` minus the same pipeline without jpegenc
    (raw frames into multifilesink), divided by N;
  - ours: the frames videotestsrc makes (dumped once to the folder) captured by
    jpeg_capture_bench: the capture copy, a reserved sequential name, the
    encode and the atomic write of each file, CPU of that loop divided by N.
Files go to a tmpfs folder so that the disk does not count. The fakesink
column is the jpegenc pipeline's CPU minus the same source into fakesink, for
reference (the raw multifilesink baseline also pays for writing raw frames).
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_cpu(args):
    before = child_cpu()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return child_cpu() - before


def gst(frames, width, height, tail):
    caps = f"video/x-raw,format=BGRx,width={width},height={height},framerate=30/1"
    return ["gst-launch-1.0", "-q", "videotestsrc", f"num-buffers={frames}", "!", caps, "!"] + tail


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--frames", type=int, default=0, help="frames per run (default 300 at 640x480, 120 at 1080p)")
    parser.add_argument("--folder", default="/dev/shm")
    parser.add_argument("--repeat", type=int, default=3, help="runs per row; the lowest CPU counts")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "jpeg_capture_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: build with -DQUORVID_BUILD_BENCH=ON --target jpeg_capture_bench")

    print(f"{'size':>10} {'quality':>7} {'frames':>6} {'jpegenc ms':>10} {'(fakesink)':>10} {'ours ms':>8} "
          f"{'ours/jpegenc':>12} {'KB/frame ours':>13} {'jpegenc':>8}")
    for width, height in ((640, 480), (1920, 1080)):
        frames = args.frames or (300 if width == 640 else 120)
        work = tempfile.mkdtemp(prefix="jpegbench-", dir=args.folder)
        try:
            raw = os.path.join(work, "frames.raw")
            subprocess.run(gst(30, width, height, ["filesink", f"location={raw}"]), check=True)
            for quality in (100, 75):
                def fresh(name):
                    path = os.path.join(work, name)
                    shutil.rmtree(path, ignore_errors=True)
                    os.makedirs(path)
                    return path

                best = {"jpeg": 1e9, "raw": 1e9, "fake": 1e9, "ours": 1e9}
                jpeg_kb = ours_kb = 0
                for _ in range(args.repeat):
                    out = fresh("gst")
                    best["jpeg"] = min(best["jpeg"], run_cpu(gst(frames, width, height, [
                        "jpegenc", f"quality={quality}", "!", "multifilesink",
                        f"location={out}/%06d.jpg"])))
                    jpeg_kb = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out)) / frames / 1024
                    out = fresh("raw")
                    best["raw"] = min(best["raw"], run_cpu(gst(frames, width, height, [
                        "multifilesink", f"location={out}/%06d.raw"])))
                    shutil.rmtree(out)
                    best["fake"] = min(best["fake"], run_cpu(gst(frames, width, height, ["fakesink"])))
                    out = fresh("ours")
                    line = subprocess.run([bench, raw, str(width), str(height), str(quality), str(frames), out],
                                          check=True, capture_output=True, text=True).stdout
                    fields = dict(item.split("=") for item in line.split())
                    best["ours"] = min(best["ours"], float(fields["cpu_ms_per_frame"]))
                    ours_kb = int(fields["bytes_per_frame"]) / 1024
                jpegenc_ms = (best["jpeg"] - best["raw"]) * 1000 / frames
                fakesink_ms = (best["jpeg"] - best["fake"]) * 1000 / frames
                print(f"{width}x{height:<5} {quality:>7} {frames:>6} {jpegenc_ms:>10.2f} {fakesink_ms:>10.2f} "
                      f"{best['ours']:>8.2f} {best['ours'] / jpegenc_ms:>12.2f} {ours_kb:>13.0f} {jpeg_kb:>8.0f}")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
