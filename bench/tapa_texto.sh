#!/usr/bin/env bash
# A removing cover over text, as a whole process beside MuPDF's own redaction
# of the same rectangle (mutool run: a redaction annotation applied, then the
# file saved with garbage collection and compression), run A B A B on the same
# CPUs by parejas.py (median pair ratio, ours / MuPDF). Ours is the command
# `editar` through qel-pdf-puente: open, cover, check, write, read the written
# file back with MuPDF and poppler. The pages: one of the gnuplot manual
# (pdfTeX, from Debian's gnuplot-doc) under a block of its lines; one cairo
# writes (text, a path and a repeated image surface) under a line; and one of
# 2,000,000 glyphs (2,000 lines of 1,000) under a band of about 100 lines.
# A side that refuses or fails stops the run. Needs a Release build in
# build-rel/ (made here when missing) or in the folder QEL_BENCH_BUILD names.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BENCH_BUILD:-$here/build-rel}"
. "$here/bench/paquetes.sh"
instalar_faltantes gnuplot-doc mupdf-tools poppler-utils python3 python3-cairo util-linux
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-pdf-puente >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The bridge keeps notes of its pending writes in its data folder: a
# folder of the run's own, so that the user's is never touched.
export XDG_DATA_HOME="$tmp/datos"

mutool clean /usr/share/doc/gnuplot/gnuplot.pdf "$tmp/gnuplot.pdf" 11
# Debian's Python, which has cairo's bindings.
/usr/bin/python3 - "$tmp" <<'PY'
import sys, zlib, cairo
tmp = sys.argv[1]
# cairo: a line of text to cover, a path and a repeated surface beside it.
img = cairo.ImageSurface(cairo.FORMAT_RGB24, 8, 8)
c = cairo.Context(img)
c.set_source_rgb(0.2, 0.4, 0.9); c.paint()
s = cairo.PDFSurface(tmp + "/cairo.pdf", 595, 842)
ctx = cairo.Context(s)
p = cairo.SurfacePattern(img); p.set_extend(cairo.EXTEND_REPEAT)
ctx.set_source(p); ctx.rectangle(300, 500, 200, 150); ctx.fill()
ctx.set_source_rgb(0, 0, 0); ctx.select_font_face("Sans"); ctx.set_font_size(11)
for n in range(40):
    ctx.move_to(60, 80 + 14 * n); ctx.show_text("Line %d of a page cairo writes, with words to cover and keep." % n)
ctx.rectangle(60, 700, 200, 40); ctx.stroke()
s.finish()
# 2,000,000 glyphs: 2,000 lines of 1,000 at half a point.
linea = ("abcdefghij" * 100).encode()
contenido = b"BT /F1 0.5 Tf 0.4 TL 10 810 Td\n" + b"".join(b"(" + linea + b") '\n" for _ in range(2000)) + b"ET\n"
datos = zlib.compress(contenido)
objetos = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 820] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >> >> >>",
           b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(datos) + datos + b"\nendstream",
           b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
salida = bytearray(b"%PDF-1.7\n")
posiciones = []
for n, o in enumerate(objetos, 1):
    posiciones.append(len(salida))
    salida += b"%d 0 obj\n" % n + o + b"\nendobj\n"
xref = len(salida)
salida += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
salida += b"".join(b"%010d 00000 n \n" % p for p in posiciones)
salida += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
open(tmp + "/glifos.pdf", "wb").write(salida)
PY

cat >"$tmp/mupdf.js" <<'JS'
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var a = page.createAnnotation("Redact");
a.setRect([+scriptArgs[2], +scriptArgs[3], +scriptArgs[4], +scriptArgs[5]]);
page.applyRedactions(false, 2);
doc.save(scriptArgs[1], "garbage,compress");
JS
# name, what it is, and the cover (display space: x0 y0 x1 y1).
while read -r nombre que x0 y0 x1 y1; do
  # The bridge answers in order: the document opened first gets id 1.
  printf '%s\n%s\n' \
    "{\"id\":1,\"nombre\":\"abrir_documento\",\"args\":{\"ruta\":\"$tmp/$nombre.pdf\"}}" \
    "{\"id\":2,\"nombre\":\"editar\",\"args\":{\"id\":1,\"ediciones\":{\"tapas\":[{\"pagina\":0,\"rect\":[$x0,$y0,$x1,$y1],\"color\":[0,0,0],\"borrar\":true}]},\"destino\":\"$tmp/$nombre-qel.pdf\"}}" \
    >"$tmp/$nombre.jsonl"
  respuesta="$("$build/app/qel-pdf-puente" <"$tmp/$nombre.jsonl" | grep '"id":2')"
  case "$respuesta" in
    *'"ok"'*) ;;
    *) echo "ours on $nombre: $respuesta" >&2; exit 1 ;;
  esac
  python3 "$here/bench/parejas.py" "cover on $que / mutool" "${QEL_BENCH_PARES:-10}" \
    "$build/app/qel-pdf-puente < $tmp/$nombre.jsonl" \
    "mutool run $tmp/mupdf.js $tmp/$nombre.pdf $tmp/$nombre-mupdf.pdf $x0 $y0 $x1 $y1"
  printf '  sizes: source %s, ours %s, MuPDF %s bytes\n' "$(stat -c %s "$tmp/$nombre.pdf")" \
    "$(stat -c %s "$tmp/$nombre-qel.pdf")" "$(stat -c %s "$tmp/$nombre-mupdf.pdf")"
done <<'FILAS'
gnuplot gnuplot-page-11(pdfTeX) 70 150 540 250
cairo cairo-page 55 120 420 190
glifos 2M-glyph-page 100 100 300 140
FILAS
