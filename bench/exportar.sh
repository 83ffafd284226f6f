#!/usr/bin/env bash
# The exports beside the tools a user would otherwise run, on a real document:
# the first 120 pages of the gnuplot manual (Debian's gnuplot-doc) at 150 dpi
# to PNG and JPEG, its text, and its first 10 pages to Word. Prints the times
# and the ratios (tool / ours), after checking that the outputs agree: PNG
# pixels equal mutool's, the text equals mutool's page by page, and
# LibreOffice reads our Word file. Needs a Release build with -DQEL_BENCH=ON
# in build-bench/, made here when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$here/build-bench/bench/qel-bench-exportar"
for p in hyperfine gnuplot-doc mupdf-tools poppler-utils imagemagick libreoffice-writer-nogui; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    apt-get install -y --no-install-recommends "$p"
done
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$here/build-bench" -j"$(nproc)" --target qel-bench-exportar >/dev/null
tmp="$(mktemp -d /dev/shm/qel-exportar.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
runs=${QEL_BENCH_RUNS:-3}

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
limpiar="rm -rf $tmp/q/* $tmp/m/* $tmp/p/*"
hyperfine -N --runs "$runs" --prepare "$limpiar" --export-json "$tmp/png.json" \
  -n ours "$bin png 150 $doc $tmp/q" \
  -n mutool "mutool draw -q -r 150 -o $tmp/m/m%d.png $doc" \
  -n pdftoppm "pdftoppm -r 150 -png $doc $tmp/p/p"
hyperfine -N --runs "$runs" --prepare "$limpiar" --export-json "$tmp/jpg.json" \
  -n ours "$bin jpg 150 $doc $tmp/q" \
  -n pdftoppm "pdftoppm -r 150 -jpeg $doc $tmp/p/p"
hyperfine -N --warmup 1 --runs $((runs * 3)) --export-json "$tmp/txt.json" \
  -n ours "$bin txt $doc $tmp/q.txt" \
  -n pdftotext "pdftotext $doc $tmp/p.txt" \
  -n mutool "mutool draw -q -F txt -o $tmp/m.txt $doc"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/docx.json" \
  -n ours "$bin docx $diez $tmp/q.docx" \
  -n soffice "soffice --headless --infilter=writer_pdf_import --convert-to docx --outdir $tmp/lo $diez"

python3 - "$tmp" <<'PY'
import json, pathlib, sys
tmp = pathlib.Path(sys.argv[1])
print("\n== ratios (tool / ours; above 1 means ours is faster)")
for nombre, titulo in [("png", "PNG, 120 pages at 150 dpi"), ("jpg", "JPEG, 120 pages at 150 dpi"),
                       ("txt", "text, 120 pages"), ("docx", "Word, 10 pages")]:
    r = {x["command"]: x["mean"] for x in json.loads((tmp / (nombre + ".json")).read_text())["results"]}
    nuestro = r.pop("ours")
    otros = ", ".join("%s %.2f s (x%.2f)" % (k, v, v / nuestro) for k, v in r.items())
    print("%-28s ours %.2f s; %s" % (titulo, nuestro, otros))
PY
