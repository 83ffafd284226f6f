#!/usr/bin/env bash
# PAdES B-B signing of a 10 MB and a 100 MB PDF with a PKCS#12 signer, beside
# the floor of reading the file, hashing it and writing it once (cat,
# sha256sum, cp): signing cannot do less than read every byte, digest the
# signed ranges and write the result. Needs a Release build with
# -DQEL_BENCH=ON in build-bench/, made here when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
bin="$build/bench/qel-bench-pades"
for p in hyperfine openssl python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || apt-get install -y --no-install-recommends "$p"
done
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-pades >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A throwaway RSA signer.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/k.pem" -out "$tmp/c.pem" -days 2 \
  -subj "/CN=Banco de pruebas" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/k.pem" -in "$tmp/c.pem" -passout pass:clave -out "$tmp/f.p12"

# Documents of 10 and 100 MB: text pages and one large image of random
# samples (incompressible, as scanned documents are).
for mb in 10 100; do
  python3 - "$tmp/d$mb.pdf" "$mb" "$here/tests/fixtures" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[3])
from pdfmin import documento
mb = int(sys.argv[2])
lado = int((mb * 1024 * 1024 / 3) ** 0.5)
pdf, raiz, info = documento([{"texto": "Pagina %d" % (n + 1)} for n in range(20)], titulo="(Banco)")
imagen = pdf.flujo("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
                   % (lado, lado), os.urandom(lado * lado * 3))
open(sys.argv[1], "wb").write(pdf.bytes(raiz, info))
PY
done
ls -l "$tmp"/d*.pdf | awk '{print $5, $9}'

for mb in 10 100; do
  doc="$tmp/d$mb.pdf"
  echo "== $mb MB"
  hyperfine -N --warmup 1 --runs 10 --export-markdown "$tmp/r$mb.md" \
    -n "PAdES B-B (qel-bench-pades)" "$bin $doc $tmp/f.p12 clave $tmp/s.pdf" \
    -n "floor: cat + sha256sum + cp" "sh -c 'cat $doc > /dev/null && sha256sum $doc > /dev/null && cp $doc $tmp/c.pdf'" \
    >/dev/null
  cat "$tmp/r$mb.md"
done
