#!/usr/bin/env bash
# Writes of a document of 300,000 objects (50,000 pages, each with its content
# stream and four links): hand signing and a mark, twice each on one open
# document, unsigned (rewritten whole) and signed (an update after it). The
# first write of a document should cost what the ones after it cost: a copy
# reads what it needs, and an update is read back from what it appended.
# Times are taken inside the process (qel-bench-firma-manual dos_veces), qpdf
# copying the same file alongside as a yardstick. Needs a Release build with
# -DQEL_BENCH=ON in build-bench/, made here when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
bin="$build/bench/qel-bench-firma-manual"
. "$here/bench/paquetes.sh"
instalar_faltantes hyperfine qpdf python3
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"${QEL_BENCH_JOBS:-4}" --target qel-bench-firma-manual >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/grande.pdf" "$here/tests/fixtures" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from pdfmin import Pdf
pdf = Pdf()
raiz, arbol = pdf.reservar(), pdf.reservar()
fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
hojas = []
for n in range(50_000):
    contenido = pdf.flujo("", "BT /F1 12 Tf 72 720 Td (Pagina %d) Tj ET" % (n + 1))
    enlaces = [pdf.agregar("<< /Type /Annot /Subtype /Link /Rect [72 %d 200 %d] /Border [0 0 0] "
                           "/A << /S /URI /URI (https://example.org/%d) >> >>" % (600 - 30 * i, 620 - 30 * i, i))
               for i in range(4)]
    hojas.append(pdf.agregar("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                             "/Resources << /Font << /F1 %d 0 R >> >> /Annots [%s] >>"
                             % (arbol, contenido, fuente, " ".join("%d 0 R" % e for e in enlaces))))
pdf.poner(arbol, "<< /Type /Pages /Count %d /Kids [%s] >>" % (len(hojas), " ".join("%d 0 R" % h for h in hojas)))
pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
open(sys.argv[1], "wb").write(pdf.bytes(raiz))
PY
"$bin" firmado "$tmp/grande.pdf" "$tmp/firmado.pdf"
python3 - "$tmp/firma.png" <<'PY'
import struct, sys, zlib
ancho, alto = 120, 40
filas = b"".join(b"\0" + bytes((20, 40, 120, 255)) * ancho for _ in range(alto))
def trozo(nombre, datos):
    return struct.pack(">I", len(datos)) + nombre + datos + struct.pack(">I", zlib.crc32(nombre + datos))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", ancho, alto, 8, 6, 0, 0, 0))
                              + trozo(b"IDAT", zlib.compress(filas)) + trozo(b"IEND", b""))
PY
qpdf --show-npages "$tmp/grande.pdf" | sed 's/^/pages: /'
echo "objects: $(qpdf --show-xref "$tmp/grande.pdf" | wc -l)"
for doc in grande firmado; do
  for vez in 1 2 3; do
    printf '%s, run %d: ' "$doc" "$vez"
    "$bin" dos_veces "$tmp/$doc.pdf" "$tmp/firma.png" "$tmp/salida.pdf"
  done
done
hyperfine -N --warmup 1 --runs 3 -n "qpdf --stream-data=preserve" \
  "qpdf --stream-data=preserve $tmp/grande.pdf $tmp/copia.pdf" 2>/dev/null | grep -E 'Time' | head -1
