#!/usr/bin/env bash
# PAdES B-B signing of a 10 MB and a 100 MB PDF with a PKCS#12 signer, beside
# the floor of reading the file, hashing it, writing it once and syncing it to
# the disk (cat, sha256sum, cp, sync): signing cannot do less than read every
# byte, digest the signed ranges and write the result durably. Both sides are whole processes, run
# A B A B on the same CPUs by parejas.py (median pair ratio, ours / floor).
# Needs a Release build with -DQEL_BENCH=ON in build-bench/, made here when
# missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
bin="$build/bench/qel-bench-pades"
. "$here/bench/paquetes.sh"
instalar_faltantes openssl python3 util-linux poppler-utils
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-pades >/dev/null
parejas() { python3 "$here/bench/parejas.py" "$1" "${QEL_BENCH_PARES:-10}" "$2" "$3"; }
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

# The floor as one script, so that it is one whole process like ours.
printf 'cat "$1" > /dev/null && sha256sum "$1" > /dev/null && cp "$1" "$2" && sync "$2"\n' > "$tmp/piso.sh"
for mb in 10 100; do
  doc="$tmp/d$mb.pdf"
  parejas "PAdES B-B $mb MB / cat+sha256sum+cp+sync" "$bin $doc $tmp/f.p12 clave $tmp/s.pdf" \
    "sh $tmp/piso.sh $doc $tmp/c.pdf"
done
pdfsig -nocert "$tmp/s.pdf" | grep -q "Signature is Valid" && echo "pdfsig: the signature of the 100 MB file is valid"
