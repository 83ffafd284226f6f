#!/usr/bin/env bash
# Photos and office documents to PDF beside the tools a user would otherwise
# run: ten 12-megapixel JPEGs and one large PNG against img2pdf, and a
# ten-page Word document against bare `soffice --headless --convert-to pdf`
# with the same (warm) profile. Prints times, ratios and peak memory, and
# checks that the photo PDFs render like img2pdf's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
bin="$build/bench/qel-bench-conversion"
for p in hyperfine img2pdf imagemagick poppler-utils libreoffice-writer-nogui time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || apt-get install -y --no-install-recommends "$p"
done
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-conversion >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

echo "== inputs"
for i in $(seq 0 9); do
  /usr/bin/convert -size 4000x3000 -seed "$i" plasma:fractal -quality 90 "$tmp/foto$i.jpg"
done
/usr/bin/convert -size 5000x3500 -seed 42 plasma:fractal -depth 8 "$tmp/grande.png"
ls -l "$tmp"/foto0.jpg "$tmp/grande.png" | awk '{print $5, $9}'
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
hyperfine -N --warmup 1 --runs 5 --export-json "$tmp/jpeg.json" \
  -n qel-pdf "$bin imagenes $tmp/q-jpeg.pdf $fotos" -n img2pdf "img2pdf -o $tmp/i-jpeg.pdf $fotos" >/dev/null
echo "peak KiB: qel-pdf $(pico "$bin" imagenes "$tmp/q-jpeg.pdf" $fotos), img2pdf $(pico img2pdf -o "$tmp/i-jpeg.pdf" $fotos)"

echo "== one large PNG"
hyperfine -N --runs 2 --export-json "$tmp/png.json" \
  -n qel-pdf "$bin imagenes $tmp/q-png.pdf $tmp/grande.png" -n img2pdf "img2pdf -o $tmp/i-png.pdf $tmp/grande.png" >/dev/null
echo "peak KiB: qel-pdf $(pico "$bin" imagenes "$tmp/q-png.pdf" "$tmp/grande.png"), img2pdf $(pico img2pdf -o "$tmp/i-png.pdf" "$tmp/grande.png")"

echo "== renders against img2pdf's (pixels differing by more than 3%, 36 dpi)"
for par in "q-jpeg i-jpeg" "q-png i-png"; do
  set -- $par
  pdftoppm -r 36 -f 1 -l 1 -singlefile -png "$tmp/$1.pdf" "$tmp/$1"
  pdftoppm -r 36 -f 1 -l 1 -singlefile -png "$tmp/$2.pdf" "$tmp/$2"
  echo "$1: $(/usr/bin/compare -metric AE -fuzz 3% "$tmp/$1.png" "$tmp/$2.png" null: 2>&1)"
done

echo "== ten-page Word document (warm private profile for both)"
perfil="$tmp/datos/libreoffice-perfil"
"$bin" oficina "$tmp/q-doc.pdf" "$tmp/diez.docx" "$tmp/datos"
mkdir -p "$tmp/salida"
hyperfine -N --warmup 1 --runs 5 --export-json "$tmp/doc.json" \
  -n qel-pdf "$bin oficina $tmp/q-doc.pdf $tmp/diez.docx $tmp/datos" \
  -n soffice "soffice --headless --norestore --nologo --nodefault -env:UserInstallation=file://$perfil --convert-to pdf --outdir $tmp/salida $tmp/diez.docx" >/dev/null
echo "pages: $(pdfinfo "$tmp/q-doc.pdf" | awk '/^Pages:/ {print $2}')"

python3 - "$tmp" <<'PY'
import json, pathlib, sys
tmp = pathlib.Path(sys.argv[1])
for nombre, titulo, otra in [("jpeg", "10 JPEG 12 MP", "img2pdf"), ("png", "PNG grande", "img2pdf"), ("doc", "docx 10 páginas", "soffice")]:
    r = {x["command"]: x["mean"] for x in json.loads((tmp / (nombre + ".json")).read_text())["results"]}
    print("%-16s qel-pdf %.3f s   %s %.3f s   razón nuestro/%s %.2f" % (titulo, r["qel-pdf"], otra, r[otra], otra, r["qel-pdf"] / r[otra]))
PY
