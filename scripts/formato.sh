#!/usr/bin/env bash
# Checks (or, with --arreglar, applies) the checked-in .clang-format on every
# C and C++ file the repository tracks. Exits 1 and lists the files that drift.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
if [ "${1:-}" = "--arreglar" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format for every file: starting it once per file took minutes of
# CI's time, nearly all of it in starting the program.
if clang-format --dry-run --Werror "${files[@]}" >/dev/null 2>&1; then
  exit 0
fi
# Something drifts: name the files, each checked alone.
drift=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || drift+=("$f")
done
printf 'not formatted with .clang-format (scripts/formato.sh --arreglar):\n' >&2
printf '  %s\n' "${drift[@]}" >&2
exit 1
