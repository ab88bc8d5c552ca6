#!/usr/bin/env python3
"""clang-tidy (the checks of .clang-tidy) over what a change touches.

    scripts/tidy.py [build folder]        (default build/ci-plain)

The change is everything between the merge base with main (origin/main when
there is one; TIDY_BASE names another branch to compare with) and the working
tree, committed or not. Each .cpp file it adds or
modifies that the build folder compiles is checked, and a finding counts only
on a line the change added or modified: a file that is touched does not make
its author answer for findings in code nobody changed. Any finding fails the
run. Nothing changed, or no main branch to compare with: nothing to check.

The build folder must be built (generated headers: moc, the skin resources,
ProductInfo.h), and its compile_commands.json names what it compiles.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

JOBS = int(os.environ.get("TIDY_JOBS", "3"))


def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout


def merge_base():
    wanted = os.environ.get("TIDY_BASE")
    for ref in [wanted] if wanted else ["origin/main", "main"]:
        probe = subprocess.run(["git", "rev-parse", "--verify", "-q", ref + "^{commit}"],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            return git("merge-base", "HEAD", ref).strip()
    return None


def changed_lines(base):
    """{path: [[first, last], ...]} of the added or modified lines of .cpp files."""
    diff = git("diff", "-U0", "--no-color", "--diff-filter=AMR", base, "--", "*.cpp")
    lines = {}
    path = None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
            continue
        hunk = re.match(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
        if path and hunk:
            first, count = int(hunk.group(1)), int(hunk.group(2) or "1")
            if count:
                lines.setdefault(path, []).append([first, first + count - 1])
    return lines


def compiled_files(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as db:
        entries = json.load(db)
    root = os.getcwd()
    return {os.path.relpath(os.path.join(e["directory"], e["file"]), root) for e in entries}


def tidy(binary, build, path, ranges):
    line_filter = json.dumps([{"name": path, "lines": ranges}], separators=(",", ":"))
    run = subprocess.run([binary, "-p", build, "--quiet", "--warnings-as-errors=*",
                          "--line-filter=" + line_filter, path], capture_output=True, text=True)
    # clang-tidy prints "N warnings generated." for diagnostics it then filtered out.
    noise = re.compile(r"^\d+ warnings? (and \d+ errors? )?generated\.$|^Suppressed \d+ warnings|"
                       r"^Use -header-filter|^Use -system-headers")
    kept = [l for l in (run.stdout + run.stderr).splitlines() if l.strip() and not noise.match(l)]
    return path, run.returncode, "\n".join(kept)


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    build = sys.argv[1] if len(sys.argv) > 1 else "build/ci-plain"
    binary = shutil.which("clang-tidy-14") or shutil.which("clang-tidy")
    if not binary:
        print("tidy: clang-tidy is not installed", file=sys.stderr)
        return 1
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"tidy: {build}/compile_commands.json is missing: configure and build {build} first",
              file=sys.stderr)
        return 1
    base = merge_base()
    if base is None:
        print("tidy: no branch to compare with (origin/main, main or TIDY_BASE); nothing to check")
        return 0
    compiled = compiled_files(build)
    changed = changed_lines(base)
    checked = {path: ranges for path, ranges in changed.items() if path in compiled}
    for path in sorted(set(changed) - set(checked)):
        print(f"tidy: {path} is not compiled in {build}; not checked")
    if not checked:
        print(f"tidy: no compiled .cpp line changed since {base[:10]}; nothing to check")
        return 0
    print(f"tidy: {len(checked)} changed .cpp files since {base[:10]}, the changed lines only")
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=JOBS) as pool:
        for path, status, output in pool.map(lambda item: tidy(binary, build, *item), checked.items()):
            if output:
                print(output)
            if status != 0:
                failed.append(path)
    if failed:
        print("tidy: findings (or errors) in: " + " ".join(failed), file=sys.stderr)
        return 1
    print("tidy: no finding")
    return 0


if __name__ == "__main__":
    sys.exit(main())
