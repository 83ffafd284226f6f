#!/usr/bin/env bash
# Open plus describe, against mutool and pdfinfo on the same files, and the
# resident memory with 20 documents open. Needs a Release build with
# -DQEL_BENCH=ON in build-bench/, made here when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$here/build-bench/bench/qel-bench-abrir"
for p in hyperfine r-doc-pdf mupdf-tools poppler-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || apt-get install -y --no-install-recommends "$p"
done
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$here/build-bench" -j"$(nproc)" --target qel-bench-abrir >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 "$here/bench/grande.py" "$tmp/2000.pdf" 2000
real=/usr/share/R/doc/manual/refman.pdf   # Debian's r-doc-pdf: 2,415 pages
for f in "$tmp/2000.pdf" "$real"; do
  echo "== $(basename "$f"): $(pdfinfo "$f" | grep Pages)"
  hyperfine -N --warmup 2 --runs 10 --export-markdown "$tmp/t.md" \
    -n qel-pdf "$bin $f" -n "mutool pages" "mutool pages $f" -n pdfinfo "pdfinfo $f" >/dev/null
  cat "$tmp/t.md"
done
echo "== resident memory"
for f in /usr/share/R/doc/manual/R-intro.pdf "$real"; do
  echo "$(basename "$f") x 20: $("$bin" --memoria $(for i in $(seq 20); do echo "$f"; done))"
done
