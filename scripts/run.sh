#!/usr/bin/env bash
# Installs everything, builds the application, installs it (the program, its
# desktop entry and icons, under /usr/local) and starts it with the given
# arguments (PDF files to open). Package and program installs use sudo when
# not run as root; the application itself runs as the calling user.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF -DQEL_APP=ON
cmake --build "$build" -j"$(nproc)"
as_root cmake --install "$build"
exec "$build/app/qel-pdf" "$@"
