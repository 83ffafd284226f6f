#!/usr/bin/env bash
# Verification of signed PDFs beside pdfsig -nocert on the same files: a
# one-page document signed once, the same signed 100 times (one signature
# after another, each in its own revision: every signature's later
# revisions are read and its chain is checked against the platform's
# trust), the same signed 25 times with a security store (the authority
# and its CRL) appended after each signature, as long-term validation
# leaves a document many sign, the same signed 25 times at level B-LT by
# this program's own signer (a time stamp and OCSP answers for both chains
# in the security store after each signature, from the signature tests'
# loopback authority, responders and time-stamp service), and
# a 500-page PDF with a 10 MB image signed once, then with a security store
# appended (the revision after the signature is read and judged object by
# object; the pages it reaches are drawn). pdfsig checks the signed bytes only, so it is
# the floor of reading and digesting the file. Both sides are whole
# processes, run A B A B on the same CPUs by parejas.py (median pair ratio,
# ours / pdfsig). Needs a Release build with -DQEL_BENCH=ON, in build-bench/
# (made here when missing) or in the folder QEL_BENCH_BUILD names.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BENCH_BUILD:-$here/build-bench}"
. "$here/bench/paquetes.sh"
. "$here/bench/firmas.sh"
instalar_faltantes openssl python3 util-linux poppler-utils
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-pades qel-bench-verificar >/dev/null
parejas() { python3 "$here/bench/parejas.py" "$1" "${QEL_BENCH_PARES:-10}" "$2" "$3"; }
tmp="$(mktemp -d)"
terminar() {
  [ -f "$tmp/par/par.json" ] && python3 "$here/tests/firma/par.py" parar "$tmp/par" >/dev/null 2>&1
  rm -rf "$tmp"
}
trap terminar EXIT

firmante_desechable "$tmp"
bin="$build/bench/qel-bench-verificar"
firmar="$build/bench/qel-bench-pades"

documento_grande "$tmp/pagina.pdf" 0 1
"$firmar" "$tmp/pagina.pdf" "$tmp/f.p12" clave "$tmp/una.pdf"
cp "$tmp/una.pdf" "$tmp/cien.pdf"
for _ in $(seq 2 100); do
  "$firmar" "$tmp/cien.pdf" "$tmp/f.p12" clave "$tmp/siguiente.pdf"
  mv "$tmp/siguiente.pdf" "$tmp/cien.pdf"
done
ls -l "$tmp/una.pdf" "$tmp/cien.pdf" | awk '{print $5, $9}'
parejas "verificar, una firma / pdfsig -nocert" "$bin $tmp/una.pdf" "pdfsig -nocert $tmp/una.pdf"
parejas "verificar, cien firmas / pdfsig -nocert" "$bin $tmp/cien.pdf" "pdfsig -nocert $tmp/cien.pdf"

# Signed by a signer an authority issued, whose CRL (20,000 revoked
# serials) goes into the store with the authority after every signature.
mkdir "$tmp/autoridad"
firmante_con_autoridad "$tmp/autoridad" 20000
cp "$tmp/pagina.pdf" "$tmp/validadas.pdf"
for _ in $(seq 1 25); do
  "$firmar" "$tmp/validadas.pdf" "$tmp/autoridad/f.p12" clave "$tmp/siguiente.pdf"
  "$bin" --dss "$tmp/siguiente.pdf" "$tmp/autoridad/ca.der" "$tmp/validadas.pdf" "$tmp/autoridad/ca.crl"
done
ls -l "$tmp/validadas.pdf" | awk '{print $5, $9}'
parejas "verificar, 25 firmas con datos de validación / pdfsig -nocert" "$bin $tmp/validadas.pdf" \
  "pdfsig -nocert $tmp/validadas.pdf"

# 25 signatures at level B-LT, each signing the file the one before wrote.
# The peer answers on loopback only, so no proxy is asked.
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"
puerto="$(python3 "$here/tests/firma/par.py" iniciar "$tmp/par")"
cp "$tmp/pagina.pdf" "$tmp/lt.pdf"
for n in $(seq 1 25); do
  nivel="$("$firmar" "$tmp/lt.pdf" "$tmp/par/pki/firmante.p12" clave "$tmp/siguiente.pdf" \
    "http://127.0.0.1:$puerto/tsa")"
  [ "$nivel" = "B-LT" ] || { echo "la firma $n quedó en el nivel $nivel" >&2; exit 1; }
  mv "$tmp/siguiente.pdf" "$tmp/lt.pdf"
done
ls -l "$tmp/lt.pdf" | awk '{print $5, $9}'
parejas "verificar, 25 firmas B-LT del firmante propio / pdfsig -nocert" "$bin $tmp/lt.pdf" "pdfsig -nocert $tmp/lt.pdf"

documento_grande "$tmp/d.pdf" 10 500
"$build/bench/qel-bench-pades" "$tmp/d.pdf" "$tmp/f.p12" clave "$tmp/firmado.pdf"
"$build/bench/qel-bench-verificar" --dss "$tmp/firmado.pdf" "$tmp/c.der" "$tmp/con-dss.pdf"
ls -l "$tmp/firmado.pdf" "$tmp/con-dss.pdf" | awk '{print $5, $9}'

parejas "verificar, firmado / pdfsig -nocert" "$bin $tmp/firmado.pdf" "pdfsig -nocert $tmp/firmado.pdf"
parejas "verificar, con almacén después / pdfsig -nocert" "$bin $tmp/con-dss.pdf" "pdfsig -nocert $tmp/con-dss.pdf"
