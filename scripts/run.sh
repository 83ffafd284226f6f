#!/usr/bin/env bash
# Installs what is missing, builds what changed, installs what differs (the
# program, its desktop entry and icons, under /usr/local) and starts the
# application with the given arguments (PDF files to open). On an unchanged
# checkout each step finds nothing to do, and the build and the install are
# not even asked: a stamp of the sources' state says so. Package and program installs use
# sudo when not run as root, and only when something is to be installed; the
# application itself runs as the calling user.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

build="$here/build"
stamp="$build/.qel-fuentes.sha256"

# The state of everything the build and the install read: the names, times
# and sizes of the checkout's files (the build folders, the page's packages
# and git's own data left out) and the system's packages. Reading it takes a
# few tens of milliseconds, where the build system's own check that nothing
# changed takes seconds.
huella() {
  {
    stat -c '%n %Y %s' /var/lib/dpkg/status
    find "$here" \( -path "$here/build" -o -path "$here/build-*" -o -path "$here/.git" -o -name node_modules \
      -o -path "$here/ui/dist" -o -name __pycache__ \) -prune -o -printf '%P %T@ %s\n' | LC_ALL=C sort
  } | sha256sum | cut -d' ' -f1
}

# Whether the last build and install were of this very state, and what they
# installed is still in place.
al_dia() {
  [ -x "$build/app/qel-pdf" ] && [ -f "$build/install_manifest.txt" ] || return 1
  [ "$(cat "$stamp" 2>/dev/null)" = "$1" ] || return 1
  local f
  while IFS= read -r f; do
    [ -e "$f" ] || return 1
  done <"$build/install_manifest.txt"
}

actual="$(huella)"
if ! al_dia "$actual"; then
  rm -f "$stamp"
  # Configured once; later builds configure again by themselves when a CMake
  # file or a globbed folder changes.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF -DQEL_APP=ON
  fi
  cmake --build "$build" -j"$(nproc)"

  # cmake --install copies only files that differ from the installed ones. A
  # first pass as the calling user succeeds when none differs (or when it may
  # write there) and fails on the first copy it may not make; sudo is asked
  # for only then. A manifest a root install left in the build folder is
  # removed first, so that the user's pass can write its own.
  rm -f "$build/install_manifest.txt"
  if ! cmake --install "$build" >/dev/null 2>&1; then
    rm -f "$build/install_manifest.txt"
    as_root cmake --install "$build"
  fi
  # The state read before the build: a file changed during the build is
  # built again next time.
  printf '%s\n' "$actual" >"$stamp"
fi
exec "$build/app/qel-pdf" "$@"
