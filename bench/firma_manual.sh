#!/usr/bin/env bash
# Hand signing on a real document (the gnuplot manual from Debian's
# gnuplot-doc): the places to sign of its first 100 pages, time per page, and
# 10 stamps on its first 300 pages in both ways of saving, beside qpdf copying
# the same file as a floor (with its streams as they are, and with qpdf's
# default of compressing the uncompressed ones). The stamps are whole
# processes set beside qpdf's, run A B A B on the same CPUs by parejas.py
# (median pair ratio, ours / qpdf); the places to sign are timed inside the
# process and printed apart, with mutool's text extraction as a yardstick.
# Needs a Release build with -DQEL_BENCH=ON in build-bench/, made here when
# missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
bin="$build/bench/qel-bench-firma-manual"
. "$here/bench/paquetes.sh"
instalar_faltantes hyperfine gnuplot-doc mupdf-tools qpdf python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-firma-manual >/dev/null
parejas() { python3 "$here/bench/parejas.py" "$1" "${QEL_BENCH_PARES:-10}" "$2" "$3"; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

doc=/usr/share/doc/gnuplot/gnuplot.pdf
mutool clean "$doc" "$tmp/cien.pdf" 1-100
mutool clean "$doc" "$tmp/trescientas.pdf" 1-300
"$bin" firmado "$tmp/trescientas.pdf" "$tmp/firmado.pdf"
# A 400 × 150 signature: blue strokes on a transparent background.
python3 - "$tmp/firma.png" <<'PY'
import struct, sys, zlib
ancho, alto = 400, 150
def pixel(x, y):
    return bytes((20, 40, 120, 255 if (x * 3 + y) % 11 < 4 else 0))
filas = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(ancho)) for y in range(alto))
def trozo(nombre, datos):
    return struct.pack(">I", len(datos)) + nombre + datos + struct.pack(">I", zlib.crc32(nombre + datos))
cabecera = struct.pack(">IIBBBBB", ancho, alto, 8, 6, 0, 0, 0)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", cabecera) + trozo(b"IDAT", zlib.compress(filas, 9))
                              + trozo(b"IEND", b""))
PY

echo "== places to sign, $(pdfinfo "$tmp/cien.pdf" | awk '/^Pages:/ {print $2}') pages (best of 5)"
"$bin" lugares "$tmp/cien.pdf" 5
hyperfine -N --warmup 1 --runs 5 -n "text of every page (mutool draw -F stext)" \
  "mutool draw -q -F stext -o /dev/null $tmp/cien.pdf" 2>/dev/null | grep -E 'Time|±' | head -2

echo "== 10 stamps on 300 pages"
parejas "rewrite / qpdf, streams as they are" "$bin firmar $tmp/trescientas.pdf $tmp/firma.png $tmp/a.pdf" \
  "qpdf --stream-data=preserve $tmp/trescientas.pdf $tmp/c.pdf"
parejas "rewrite / qpdf defaults (compresses)" "$bin firmar $tmp/trescientas.pdf $tmp/firma.png $tmp/a.pdf" \
  "qpdf $tmp/trescientas.pdf $tmp/d.pdf"
parejas "incremental (signed) / qpdf, streams as they are" "$bin firmar $tmp/firmado.pdf $tmp/firma.png $tmp/b.pdf" \
  "qpdf --stream-data=preserve $tmp/firmado.pdf $tmp/e.pdf"
ls -l "$tmp/trescientas.pdf" "$tmp/a.pdf" "$tmp/firmado.pdf" "$tmp/b.pdf" | awk '{print $5, $9}'
