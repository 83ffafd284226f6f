#!/usr/bin/env bash
# A removing cover over one line of an A4 page scanned at 300 dpi, as a whole
# process beside MuPDF's own redaction of the same rectangle (mutool run,
# page.applyRedactions blanking the image's pixels), run A B A B on the same
# CPUs by parejas.py (median pair ratio, ours / MuPDF). Ours is the command
# `editar` through qel-pdf-puente: open, cover, write. The scans are those of
# the tests (tests/fixtures/fx_escaneos.py): colour and gray JPEG 2000, and the
# 1-bit page as a stencil mask and as CCITT. Needs a Release build in
# build-rel/ (made here when missing) or in the folder QEL_BENCH_BUILD names.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BENCH_BUILD:-$here/build-rel}"
. "$here/bench/paquetes.sh"
instalar_faltantes ghostscript libopenjp2-tools libtiff-tools img2pdf imagemagick mupdf-tools python3 util-linux
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-pdf-puente >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The bridge keeps notes of its pending writes in its data folder: a
# folder of the run's own, so that the user's is never touched.
export XDG_DATA_HOME="$tmp/datos"
python3 -c "import sys, pathlib; sys.path.insert(0, '$here/tests/fixtures'); import fx_escaneos; fx_escaneos.generar(pathlib.Path('$tmp'))"
cat >"$tmp/mupdf.js" <<'JS'
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var a = page.createAnnotation("Redact");
a.setRect([150, 200, 400, 262]);
page.applyRedactions(false, 2);
doc.save(scriptArgs[1], "garbage,compress");
JS
for nombre in escaneo_jpx_color escaneo_jpx_gris escaneo_mascara escaneo_ccitt; do
  # The bridge answers in order: the document opened first gets id 1.
  printf '%s\n%s\n' \
    "{\"id\":1,\"nombre\":\"abrir_documento\",\"args\":{\"ruta\":\"$tmp/$nombre.pdf\"}}" \
    "{\"id\":2,\"nombre\":\"editar\",\"args\":{\"id\":1,\"ediciones\":{\"tapas\":[{\"pagina\":0,\"rect\":[150,200,400,262],\"color\":[0,0,0],\"borrar\":true}]},\"destino\":\"$tmp/$nombre-qel.pdf\"}}" \
    >"$tmp/$nombre.jsonl"
  python3 "$here/bench/parejas.py" "cover on $nombre (A4, 300 dpi) / mutool" "${QEL_BENCH_PARES:-10}" \
    "$build/app/qel-pdf-puente < $tmp/$nombre.jsonl" "mutool run $tmp/mupdf.js $tmp/$nombre.pdf $tmp/$nombre-mupdf.pdf"
  printf '  sizes: source %s, ours %s, MuPDF %s bytes\n' "$(stat -c %s "$tmp/$nombre.pdf")" \
    "$(stat -c %s "$tmp/$nombre-qel.pdf")" "$(stat -c %s "$tmp/$nombre-mupdf.pdf")"
done
