#!/usr/bin/env bash
# Installs everything, builds the application and starts it with the given
# arguments (PDF files to open).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"

build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
if [ -x "$build/app/qel-pdf" ]; then
  exec "$build/app/qel-pdf" "$@"
fi
echo "The document core is built; the application window does not exist yet." >&2
