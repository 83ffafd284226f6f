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

# One line for each stage that has something to do.
etapa() {
  echo "QEL PDF: $*" >&2
}

build="$here/build"
stamp="$build/.qel-fuentes.sha256"

# The state of everything the build and the install read: the names, times
# and sizes of the checkout's files and the system's packages. What a run
# makes itself is left out, so that the next run finds the state it left:
# the build folders, the page's packages and its bundle (ui/dist), Python's
# caches, git's own data, and the folders' own times, which change whenever
# a run creates something inside them (build/ in the checkout, ui/dist in
# ui/); a file added, removed or renamed still shows by its name. Reading it
# takes a few tens of milliseconds, where the build system's own check that
# nothing changed takes seconds.
huella() {
  {
    stat -c '%n %Y %s' /var/lib/dpkg/status
    find "$here" \( -path "$here/build" -o -path "$here/build-*" -o -path "$here/.git" -o -name node_modules \
      -o -path "$here/ui/dist" -o -name __pycache__ \) -prune -o ! -type d -printf '%P %T@ %s\n' | LC_ALL=C sort
  } | sha256sum | cut -d' ' -f1
}

# How long a first build takes with this machine's CPUs: about 26 CPU-minutes
# in all (timed on a fresh clone with 4 CPUs of a busy machine: 14 minutes).
minutos_de_compilar() {
  local cpus
  cpus="$(nproc)"
  if [ "$cpus" -ge 8 ]; then
    echo "5 to 10"
  elif [ "$cpus" -ge 4 ]; then
    echo "10 to 15"
  elif [ "$cpus" -ge 2 ]; then
    echo "15 to 25"
  else
    echo "25 to 40"
  fi
}

# Where the install goes: the build's own setting (/usr/local unless changed).
prefijo() {
  sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || echo /usr/local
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
    etapa "building the program in build/ with $(nproc) CPUs: the first build usually takes" \
      "$(minutos_de_compilar) minutes; later runs rebuild only what changed."
    cmake -S "$here" -B "$build" --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF -DQEL_APP=ON >/dev/null
  else
    etapa "building what changed in build/..."
  fi
  cmake --build "$build" -j"$(nproc)"

  # cmake --install copies only files that differ from the installed ones. A
  # first pass as the calling user succeeds when none differs (or when it may
  # write there) and fails on the first copy it may not make; sudo is asked
  # for only then. A manifest a root install left in the build folder is
  # removed first, so that the user's pass can write its own.
  etapa "installing qel-pdf, its desktop entry and its icons under $(prefijo)..."
  rm -f "$build/install_manifest.txt"
  if ! cmake --install "$build" >/dev/null 2>&1; then
    rm -f "$build/install_manifest.txt"
    as_root cmake --install "$build" >/dev/null
  fi
  # The state read before the build: a file changed during the build is
  # built again next time.
  printf '%s\n' "$actual" >"$stamp"
fi
exec "$build/app/qel-pdf" "$@"
