#!/usr/bin/env bash
# Photos and office documents to PDF beside the tools a user would otherwise
# run: ten 12-megapixel JPEGs, one large PNG and a three-page 300-dpi TIFF
# scan (LZW with a predictor) against img2pdf, and a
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

echo "== renders against img2pdf's (pixels differing by more than 3%, 36 dpi)"
for par in "q-jpeg i-jpeg" "q-png i-png" "q-tiff i-tiff"; do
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

