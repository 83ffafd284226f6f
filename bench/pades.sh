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
. "$here/bench/firmas.sh"
instalar_faltantes openssl python3 util-linux poppler-utils
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-pades >/dev/null
parejas() { python3 "$here/bench/parejas.py" "$1" "${QEL_BENCH_PARES:-10}" "$2" "$3"; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

firmante_desechable "$tmp"
for mb in 10 100; do documento_grande "$tmp/d$mb.pdf" "$mb" 20; done
ls -l "$tmp"/d*.pdf | awk '{print $5, $9}'

# The floor as one script, so that it is one whole process like ours.
printf 'cat "$1" > /dev/null && sha256sum "$1" > /dev/null && cp "$1" "$2" && sync "$2"\n' > "$tmp/piso.sh"
for mb in 10 100; do
  doc="$tmp/d$mb.pdf"
  parejas "PAdES B-B $mb MB / cat+sha256sum+cp+sync" "$bin $doc $tmp/f.p12 clave $tmp/s.pdf" \
    "sh $tmp/piso.sh $doc $tmp/c.pdf"
done
pdfsig -nocert "$tmp/s.pdf" | grep -q "Signature is Valid" && echo "pdfsig: the signature of the 100 MB file is valid"
