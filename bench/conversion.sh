#!/usr/bin/env bash
# Photos and office documents to PDF beside the tools a user would otherwise
# run: ten 12-megapixel JPEGs, one large PNG, a three-page 300-dpi TIFF
# scan (LZW with a predictor) and a 600-dpi A3 page of text (70 million
# pixels, past the page's budget) as grey PNG and as Group 4 TIFF against
# img2pdf, and a
# ten-page Word document against bare `soffice --headless --convert-to pdf`
# with the same (warm) profile. Each comparison runs both sides as whole
# processes, A B A B pinned to the same CPUs (bench/parejas.py: medians and the
# median of the pair-by-pair ratios with its spread); then peak memory, and a
# check that the photo PDFs render like img2pdf's.
# QEL_BENCH_PARES pairs per row (default 5); QEL_BENCH_CPUS the CPUs (default 0,1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
bin="$build/bench/qel-bench-conversion"
pares="${QEL_BENCH_PARES:-5}"
export QEL_BENCH_CPUS="${QEL_BENCH_CPUS:-0,1}"
parejas() { python3 "$here/bench/parejas.py" "$1" "$pares" "$2" "$3"; }
. "$here/bench/paquetes.sh"
instalar_faltantes img2pdf imagemagick libtiff-dev libtiff-tools poppler-utils libreoffice-writer-nogui time
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-conversion >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

echo "== inputs"
for i in $(seq 0 9); do
  /usr/bin/convert -size 4000x3000 -seed "$i" plasma:fractal -quality 90 "$tmp/foto$i.jpg"
done
/usr/bin/convert -size 5000x3500 -seed 42 plasma:fractal -depth 8 "$tmp/grande.png"
for i in 1 2 3; do
  /usr/bin/convert -size 2550x3300 -seed "$i" plasma:fractal -depth 8 -density 300 -units PixelsPerInch \
    -compress none "$tmp/hoja$i.tif"
done
tiffcp -c lzw:2 "$tmp"/hoja1.tif "$tmp"/hoja2.tif "$tmp"/hoja3.tif "$tmp/escaneo.tif"
# A page of text scanned at 600 dpi on A3: lines of word-like black runs,
# written row by row (ImageMagick would hold 70 million pixels at 8 bytes).
python3 - "$tmp/a3.png" "$tmp/a3-llano.tif" <<'PY'
import random, struct, sys, zlib
w, h = 7016, 9921
random.seed(7)
def linea():
    fila = bytearray(b"\xff" * w)
    x = 600
    while x < w - 600:
        n = random.randint(40, 300)
        for i in range(x, x + n, random.randint(9, 30)):
            fila[i:i + random.randint(3, 8)] = b"\x00" * 8
        x += n + random.randint(40, 90)
    return bytes(fila[:w])
tipos = [linea() for _ in range(40)]
blanca = b"\xff" * w
filas = [tipos[(y // 70 + y) % 40] if 700 <= y < h - 700 and y % 70 < 40 else blanca for y in range(h)]
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
z = zlib.compressobj(6)
idat = b"".join(z.compress(b"\0" + f) for f in filas) + z.flush()
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                              + chunk(b"pHYs", struct.pack(">IIB", 23622, 23622, 1)) + chunk(b"IDAT", idat)
                              + chunk(b"IEND", b""))
bits = b"".join(bytes(int("".join("1" if f[x + i] < 128 else "0" for i in range(8)), 2) for x in range(0, w, 8))
                for f in sorted(set(filas), key=filas.index))
indice = {f: i for i, f in enumerate(sorted(set(filas), key=filas.index))}
fila_bits = w // 8
datos = b"".join(bits[indice[f] * fila_bits:(indice[f] + 1) * fila_bits] for f in filas)
e = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 0), (277, 3, 1), (278, 4, h),
     (279, 4, len(datos)), (282, 5, 0), (283, 5, 0), (296, 3, 2)]
fin = 8 + 2 + 12 * len(e) + 4
out = b"II*\0" + struct.pack("<IH", 8, len(e))
for t, ty, v in e:
    v = {273: fin + 16, 282: fin, 283: fin + 8}.get(t, v)
    out += struct.pack("<HHI", t, ty, 1) + (struct.pack("<HH", v, 0) if ty == 3 else struct.pack("<I", v))
open(sys.argv[2], "wb").write(out + struct.pack("<I", 0) + struct.pack("<IIII", 600, 1, 600, 1) + datos)
PY
tiffcp -c g4 -r 9921 "$tmp/a3-llano.tif" "$tmp/a3.tif"
ls -l "$tmp"/foto0.jpg "$tmp/grande.png" "$tmp/escaneo.tif" | awk '{print $5, $9}'
python3 - "$tmp/diez.docx" <<'PY'
import sys, zipfile
w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
parrafo = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. " * 6
cuerpo = ""
for pagina in range(10):
    cuerpo += "".join('<w:p><w:r><w:t>%d. %s</w:t></w:r></w:p>' % (pagina + 1, parrafo) for _ in range(6))
    if pagina < 9:
        cuerpo += '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'
partes = {
    "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    "word/document.xml": '<?xml version="1.0" encoding="UTF-8"?><w:document %s><w:body>%s</w:body></w:document>' % (w, cuerpo),
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for nombre, texto in partes.items():
        z.writestr(nombre, texto)
PY

pico() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

echo "== ten 12-megapixel JPEGs"
fotos=$(ls "$tmp"/foto*.jpg)
parejas "10 JPEG de 12 MP / img2pdf" "$bin imagenes $tmp/q-jpeg.pdf $(echo $fotos)" "img2pdf -o $tmp/i-jpeg.pdf $(echo $fotos)"
echo "peak KiB: qel-pdf $(pico "$bin" imagenes "$tmp/q-jpeg.pdf" $fotos), img2pdf $(pico img2pdf -o "$tmp/i-jpeg.pdf" $fotos)"

echo "== one large PNG"
parejas "PNG grande / img2pdf" "$bin imagenes $tmp/q-png.pdf $tmp/grande.png" "img2pdf -o $tmp/i-png.pdf $tmp/grande.png"
echo "peak KiB: qel-pdf $(pico "$bin" imagenes "$tmp/q-png.pdf" "$tmp/grande.png"), img2pdf $(pico img2pdf -o "$tmp/i-png.pdf" "$tmp/grande.png")"

echo "== a three-page 300-dpi TIFF scan"
parejas "TIFF de 3 páginas / img2pdf" "$bin imagenes $tmp/q-tiff.pdf $tmp/escaneo.tif" "img2pdf -o $tmp/i-tiff.pdf $tmp/escaneo.tif"
echo "peak KiB: qel-pdf $(pico "$bin" imagenes "$tmp/q-tiff.pdf" "$tmp/escaneo.tif"), img2pdf $(pico img2pdf -o "$tmp/i-tiff.pdf" "$tmp/escaneo.tif")"

for a3 in png tif; do
  echo "== a 600-dpi A3 page of text as $a3 (70 million pixels)"
  parejas "A3 600 ppp $a3 / img2pdf" "$bin imagenes $tmp/q-a3$a3.pdf $tmp/a3.$a3" "img2pdf -o $tmp/i-a3$a3.pdf $tmp/a3.$a3"
  echo "peak KiB: qel-pdf $(pico "$bin" imagenes "$tmp/q-a3$a3.pdf" "$tmp/a3.$a3"), img2pdf $(pico img2pdf -o "$tmp/i-a3$a3.pdf" "$tmp/a3.$a3")"
  echo "bytes: qel-pdf $(stat -c %s "$tmp/q-a3$a3.pdf"), img2pdf $(stat -c %s "$tmp/i-a3$a3.pdf")"
done

echo "== renders against img2pdf's (pixels differing by more than 3%, 36 dpi)"
for par in "q-jpeg i-jpeg" "q-png i-png" "q-tiff i-tiff" "q-a3png i-a3png" "q-a3tif i-a3tif"; do
  set -- $par
  pdftoppm -r 36 -f 1 -l 1 -singlefile -png "$tmp/$1.pdf" "$tmp/$1"
  pdftoppm -r 36 -f 1 -l 1 -singlefile -png "$tmp/$2.pdf" "$tmp/$2"
  echo "$1: $(/usr/bin/compare -metric AE -fuzz 3% "$tmp/$1.png" "$tmp/$2.png" null: 2>&1)"
done

echo "== ten-page Word document (warm private profile for both)"
perfil="$tmp/datos/libreoffice-perfil"
"$bin" oficina "$tmp/q-doc.pdf" "$tmp/diez.docx" "$tmp/datos"
mkdir -p "$tmp/salida"
parejas "docx de 10 páginas / soffice" "$bin oficina $tmp/q-doc.pdf $tmp/diez.docx $tmp/datos" \
  "soffice --headless --norestore --nologo --nodefault -env:UserInstallation=file://$perfil --convert-to pdf --outdir $tmp/salida $tmp/diez.docx"
echo "pages: $(pdfinfo "$tmp/q-doc.pdf" | awk '/^Pages:/ {print $2}')"

