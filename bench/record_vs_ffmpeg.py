#!/usr/bin/env python3
"""Records a 1920x1080 Xvfb screen, animated or still, with libtravisk.so and
with `ffmpeg -f x11grab` using the FFmpeg encoder of the same format with the
same settings, size and rate, in the same run, and prints CPU seconds per
recorded second and per frame, missing frames, late cycles and file size side
by side.

Usage: bench/record_vs_ffmpeg.py <build dir configured with -DQUORVID_BUILD_BENCH=ON>
       [--seconds 20] [--fps 30] [--codecs MJPG,H264,FMP4,HFYU,ZMBV,MSVC]
       [--screens animated,still]
Pin everything (Xvfb, the animator and both recorders) with taskset to see a
small machine: taskset -c 0,1 bench/record_vs_ffmpeg.py ...
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

# The FFmpeg encoder of each format with the recorder's settings at the
# library's defaults (key frame every 15 frames, the codec table's default
# quality): Motion JPEG quality 9000 is libjpeg quality 90, about FFmpeg's
# qscale 3; MPEG-4 quality 8500 is qscale 6; H.264 quality 5500 is CRF 23 with
# the veryfast preset, no B-frames, no scene-cut key frames. ZMBV: FFmpeg's
# cheapest search (1 pixel) and zlib level 1, its fastest settings (our
# encoder does no search). Microsoft Video 1 against FFmpeg's msvideo1.
FFMPEG_ENCODER = {
    "MJPG": ["-c:v", "mjpeg", "-q:v", "3"],
    "H264": ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "15", "-bf", "0",
             "-x264-params", "scenecut=0"],
    "FMP4": ["-c:v", "mpeg4", "-q:v", "6", "-g", "15", "-bf", "0"],
    "HFYU": ["-c:v", "huffyuv"],
    "ZMBV": ["-c:v", "zmbv", "-keyint_min", "15", "-me_range", "1", "-compression_level", "1"],
    "MSVC": ["-c:v", "msvideo1", "-g", "15", "-keyint_min", "15"],
}


def start_xvfb(width, height):
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return proc, ":" + number.decode().strip()


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def count_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path], capture_output=True, text=True)
    try:
        return int(out.stdout.strip())
    except ValueError:
        return 0


def run_measured(argv, env):
    before = children_cpu()
    start = time.monotonic()
    result = subprocess.run(argv, env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise RuntimeError(f"{argv[0]} failed")
    return children_cpu() - before, wall, result


def record_ours(recorder, codec, args, folder, env):
    path = os.path.join(folder, f"travisk_{codec}.avi")
    cpu, wall, result = run_measured(
        [recorder, codec, str(args.width), str(args.height), str(args.fps), str(args.seconds), path], env)
    stats = dict(item.split("=", 1) for item in result.stdout.split())
    frames = count_frames(path)
    size = os.path.getsize(path)
    os.remove(path)
    late = [line for line in result.stderr.splitlines() if "late cycles" in line]
    text = "?"
    if late:
        # "...: F frames in T ms, N late cycles (M after the first second), D dropped, ..."
        fields = late[0].split(", ")
        text = "late " + next(f for f in fields if "late cycles" in f).split(" late")[0]
        after = late[0].split("(")[1].split(" after")[0] if "(" in late[0] else "?"
        dropped = next((f.split(" ")[0] for f in fields if f.endswith("dropped")), "?")
        text += f" ({after} after 1 s), dropped {dropped}"
        failed = next((f.split(" ")[0] for f in fields if f.endswith("failed grabs")), None)
        if failed is not None:
            text += f", failed grabs {failed}"
    return ("travisk", codec, cpu, float(stats["seconds"]), frames, size, text)


def record_ffmpeg(codec, args, display, folder, env):
    path = os.path.join(folder, f"ffmpeg_{codec}.avi")
    cpu, wall, result = run_measured(
        ["ffmpeg", "-v", "error", "-stats", "-y", "-f", "x11grab", "-framerate", str(args.fps),
         "-video_size", f"{args.width}x{args.height}", "-draw_mouse", "1", "-i", display, "-t",
         str(args.seconds)] + FFMPEG_ENCODER[codec] + [path], env)
    frames = count_frames(path)
    size = os.path.getsize(path)
    os.remove(path)
    stats = result.stderr.replace("\r", "\n").strip().splitlines()[-1] if result.stderr else ""
    # ffmpeg prints dup= and drop= only once either is non-zero.
    dup = drop = "0" if "frame=" in stats else "?"
    for field in stats.replace("= ", "=").split():
        if field.startswith("dup="):
            dup = field[4:]
        if field.startswith("drop="):
            drop = field[5:]
    return ("ffmpeg", codec, cpu, args.seconds, frames, size, f"dup={dup} drop={drop}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--codecs", default="MJPG,H264,FMP4,HFYU,ZMBV,MSVC")
    parser.add_argument("--screens", default="animated,still")
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    args = parser.parse_args()

    recorder = os.path.join(args.build, "bench", "travisk_record_bench")
    animator = os.path.join(args.build, "bench", "screen_animator_bench")
    xvfb, display = start_xvfb(args.width, args.height)
    # The recorder reports its late cycles at the info level of its log.
    env = dict(os.environ, DISPLAY=display, QUORVID_LOG="travisk=info")
    anim = None
    rows = []
    try:
        with tempfile.TemporaryDirectory() as folder:
            for screen in args.screens.split(","):
                # The animator paints the screen full first; a still screen
                # is what it left after two seconds.
                anim = subprocess.Popen([animator], env=env)
                time.sleep(2)
                if screen == "still":
                    anim.kill()
                    anim.wait()
                    anim = None
                for codec in args.codecs.split(","):
                    rows.append((screen,) + record_ours(recorder, codec, args, folder, env))
                    rows.append((screen,) + record_ffmpeg(codec, args, display, folder, env))
                if anim:
                    anim.kill()
                    anim.wait()
                    anim = None
    finally:
        if anim:
            anim.kill()
            anim.wait()
        xvfb.terminate()
        xvfb.wait()

    # missing: frames the file lacks against fps x the recorded time (ffmpeg
    # writes AVI with variable timing, so frames it could not grab in time are
    # simply absent, as with travisk).
    print(f"{'screen':8} {'recorder':8} {'codec':5} {'seconds':>7} {'cpu s/s':>8} {'cpu ms/frame':>12} "
          f"{'frames':>7} {'missing':>8} {'MB':>8}  late/dup/drop")
    for screen, name, codec, cpu, seconds, frames, size, late in rows:
        per_frame = cpu * 1000 / frames if frames else float("nan")
        missing = round(seconds * args.fps) - frames
        print(f"{screen:8} {name:8} {codec:5} {seconds:7.2f} {cpu / seconds:8.3f} {per_frame:12.1f} {frames:7d} "
              f"{missing:8d} {size / 1e6:8.1f}  {late}")
    for screen in args.screens.split(","):
        for codec in args.codecs.split(","):
            ours = next(r for r in rows if r[:3] == (screen, "travisk", codec))
            theirs = next(r for r in rows if r[:3] == (screen, "ffmpeg", codec))
            if theirs[3] > 0 and ours[5] and theirs[5]:
                print(f"{screen} {codec}: CPU per recorded second travisk/ffmpeg = "
                      f"{(ours[3] / ours[4]) / (theirs[3] / theirs[4]):.2f}, "
                      f"CPU per frame = {(ours[3] / ours[5]) / (theirs[3] / theirs[5]):.2f}")


if __name__ == "__main__":
    main()
