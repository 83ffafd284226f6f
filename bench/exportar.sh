#!/usr/bin/env bash
# The exports beside the tools a user would otherwise run, on a real document:
# the first 120 pages of the gnuplot manual (Debian's gnuplot-doc) at 150 dpi
# to PNG and JPEG, its text, and its first 10 pages to Word. First a check
# that the outputs agree (PNG pixels equal mutool's, the text equals mutool's
# page by page, LibreOffice reads our Word file); then each comparison runs
# both sides as whole processes, A B A B pinned to the same CPUs
# (bench/parejas.py: each side's median time and the median of the
# pair-by-pair ratios, ours / theirs, with its spread; under 1 means ours is
# faster). Needs a Release build with -DQEL_BENCH=ON in build-bench/, made here
# when missing.
# QEL_BENCH_PARES pairs per row (default 3; the text rows take three times as
# many, being short); QEL_BENCH_CPUS the CPUs (default 0,1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$here/build-bench/bench/qel-bench-exportar"
. "$here/bench/paquetes.sh"
instalar_faltantes gnuplot-doc mupdf-tools poppler-utils imagemagick libreoffice-writer-nogui
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$here/build-bench" -j"$(nproc)" --target qel-bench-exportar >/dev/null
tmp="$(mktemp -d /dev/shm/qel-exportar.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
pares="${QEL_BENCH_PARES:-3}"
pares_texto=$((pares * 3))
export QEL_BENCH_CPUS="${QEL_BENCH_CPUS:-0,1}"
parejas() { python3 "$here/bench/parejas.py" "$1" "$2" "$3" "$4"; }

doc="$tmp/gnuplot-120.pdf"
diez="$tmp/gnuplot-10.pdf"
mutool clean /usr/share/doc/gnuplot/gnuplot.pdf "$doc" 1-120
mutool clean /usr/share/doc/gnuplot/gnuplot.pdf "$diez" 1-10
mkdir -p "$tmp/q" "$tmp/m" "$tmp/p" "$tmp/lo"
export HOME="$tmp"  # LibreOffice's profile stays in the temporary folder

echo "== equivalence"
"$bin" png 150 "$doc" "$tmp/q"
for n in 1 37 120; do
  mutool draw -q -r 150 -o "$tmp/m/m.png" "$doc" "$n" 2>/dev/null
  printf 'page %d: %s differing pixels\n' "$n" "$(compare -metric AE "$tmp/q/p-$(printf %03d "$n").png" "$tmp/m/m.png" null: 2>&1)"
done
"$bin" txt "$doc" "$tmp/q.txt"
mutool draw -q -F txt -o "$tmp/m.txt" "$doc" 2>/dev/null
python3 - "$tmp/q.txt" "$tmp/m.txt" <<'PY'
import sys
nuestro = open(sys.argv[1], "rb").read().split(b"\f")
suyo = open(sys.argv[2], "rb").read()
print("text:", "equal to mutool's, page by page" if b"".join(p + b"\f\n" for p in nuestro) == suyo else "DIFFERENT")
PY
"$bin" docx "$diez" "$tmp/q.docx"
soffice --headless --convert-to txt:Text --outdir "$tmp/lo" "$tmp/q.docx" >/dev/null 2>&1
echo "word: LibreOffice reads $(wc -w <"$tmp/lo/q.txt") words; pdftotext finds $(pdftotext "$diez" - | wc -w)"
rm -rf "$tmp/q"/* "$tmp/m"/* "$tmp/lo"/*

echo "== times"
echo "CPUs $QEL_BENCH_CPUS; pares: $pares (texto: $pares_texto); carga media: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %12s %12s   %s\n' "fila" "nuestro" "suyo" "razón nuestro/suyo"
parejas "PNG, 120 p a 150 ppp / mutool draw" "$pares" \
  "$bin png 150 $doc $tmp/q" "mutool draw -q -r 150 -o $tmp/m/m%d.png $doc"
parejas "PNG, 120 p a 150 ppp / pdftoppm -png" "$pares" \
  "$bin png 150 $doc $tmp/q" "pdftoppm -r 150 -png $doc $tmp/p/p"
# The same export into a folder on disk, where a sync costs what it costs a
# user (tmpfs syncs for free), that already holds 20,000 files: what the
# export pays per page for syncing or for looking through the folder shows here.
disco="$(mktemp -d "$here/build-bench/qel-exportar-disco.XXXXXX")"
trap 'rm -rf "$tmp" "$disco"' EXIT
for d in q m; do
  mkdir -p "$disco/$d"
  python3 -c 'import os, sys
for i in range(20000): open(os.path.join(sys.argv[1], "otro-%05d.txt" % i), "w").close()' "$disco/$d"
done
parejas "PNG, 120 p, carpeta en disco de 20 000 / mutool" "$pares" \
  "$bin png 150 $doc $disco/q" "mutool draw -q -r 150 -o $disco/m/m%d.png $doc"
parejas "JPEG, 120 p a 150 ppp / pdftoppm -jpeg" "$pares" \
  "$bin jpg 150 $doc $tmp/q" "pdftoppm -r 150 -jpeg $doc $tmp/p/p"
parejas "texto, 120 p / pdftotext" "$pares_texto" "$bin txt $doc $tmp/q.txt" "pdftotext $doc $tmp/p.txt"
parejas "texto, 120 p / mutool draw -F txt" "$pares_texto" \
  "$bin txt $doc $tmp/q.txt" "mutool draw -q -F txt -o $tmp/m.txt $doc"
parejas "Word, 10 p / soffice (importar PDF)" "$pares" "$bin docx $diez $tmp/q.docx" \
  "soffice --headless --infilter=writer_pdf_import --convert-to docx --outdir $tmp/lo $diez"
