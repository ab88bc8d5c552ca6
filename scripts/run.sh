#!/usr/bin/env bash
# Installs what Quorvid needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVID_BUILD_TESTS=OFF
cmake --build build/release --target quorvid
exec build/release/app/quorvid "$@"
