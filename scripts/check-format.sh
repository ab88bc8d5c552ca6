#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from the repository's .clang-format.
# The files are checked in parallel, a batch per clang-format process.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
mapfile -t bad < <(git ls-files -z '*.c' '*.cpp' '*.h' |
  xargs -0 -n 16 -P "$(nproc)" sh -c \
    'for f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' check-format |
  sort)
if [ ${#bad[@]} -ne 0 ]; then
  echo "check-format: these files differ from .clang-format (run clang-format -i on them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format: every tracked source is formatted"
