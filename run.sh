#!/usr/bin/env bash
# Builds Kovrel (Release) and starts it. Only the program and the libraries it
# links are built; ./test.sh builds the tests, benchmarks and the rest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target kovrel
exec build/app/kovrel "$@"
