#!/usr/bin/env bash
# Installs what is missing, builds what changed, installs what differs (the
# program, its desktop entry and icons, under /usr/local) and starts the
# application with the given arguments (PDF files to open). On an unchanged
# checkout each step finds nothing to do. Package and program installs use
# sudo when not run as root, and only when something is to be installed; the
# application itself runs as the calling user.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

build="$here/build"
# Configured once; later builds configure again by themselves when a CMake
# file or a globbed folder changes.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF -DQEL_APP=ON
fi
cmake --build "$build" -j"$(nproc)"

# cmake --install copies only files that differ from the installed ones. A
# first pass as the calling user succeeds when none differs (or when it may
# write there) and fails on the first copy it may not make; sudo is asked for
# only then. A manifest a root install left in the build folder is removed
# first, so that the user's pass can write its own.
rm -f "$build/install_manifest.txt"
if ! cmake --install "$build" >/dev/null 2>&1; then
  rm -f "$build/install_manifest.txt"
  as_root cmake --install "$build"
fi
exec "$build/app/qel-pdf" "$@"
