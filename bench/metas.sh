#!/usr/bin/env bash
# One row per speed goal, each beside what a user would otherwise run or the
# least the work can cost, both sides whole processes run A B A B on the same
# CPUs by parejas.py (each side's median time and the median of the
# pair-by-pair ratios, ours / theirs, with its spread; under 1 means ours is
# faster):
#   - text export of flat page trees of 100 to 20,000 pages / pdftotext;
#   - PNG export of the last 100 of 20,000 flat pages / of the first 100
#     (1 means a page costs the same wherever it is);
#   - PAdES B-B of 10 and 100 MB / reading, hashing, copying and syncing the
#     file (cat, sha256sum, cp, sync), which signing cannot do with less;
#   - starting the bridge, opening and describing a one-page file and
#     exiting / pdfinfo;
#   - 100 pages picked from the gnuplot manual, and three manuals merged /
#     mutool merge;
#   - splitting the first 100 pages of 100,000 flat pages into one-page parts
#     / the same of 1,000 pages, each side opening its document first; the
#     median time of one part in process follows, for each size;
# then the resident memory with the render cache full beside its budget.
#
# Needs a Release build with -DQEL_BENCH=ON in build-bench/, made here; or
# QEL_BENCH_BUILD names a build folder to measure as it is (for instance an
# older version's), which is then not built. QEL_BENCH_PARES pairs per row
# (default 10); QEL_BENCH_CPUS the CPUs (default 0,1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pares="${QEL_BENCH_PARES:-10}"
export QEL_BENCH_CPUS="${QEL_BENCH_CPUS:-0,1}"

. "$here/bench/paquetes.sh"
. "$here/bench/firmas.sh"
instalar_faltantes mupdf-tools poppler-utils gnuplot-doc libtasn1-doc shared-mime-info openssl util-linux python3

if [ -n "${QEL_BENCH_BUILD:-}" ]; then
  build="$QEL_BENCH_BUILD"
else
  build="$here/build-bench"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target qel-bench-exportar qel-bench-pades qel-bench-componer \
    qel-bench-medir qel-pdf-puente >/dev/null
fi
exportar="$build/bench/qel-bench-exportar"
componer="$build/bench/qel-bench-componer"
parejas() { python3 "$here/bench/parejas.py" "$1" "$pares" "$2" "$3"; }

# Flat documents in memory, so that no disk stands in the way; the signed
# files on disk, so that the sync costs what it costs.
tmp=$(mktemp -d /dev/shm/qel-metas.XXXXXX)
disco=$(mktemp -d)
trap 'rm -rf "$tmp" "$disco"' EXIT
# The bridge keeps notes of its pending writes in its data folder: a
# folder of the run's own, so that the user's is never touched.
export XDG_DATA_HOME="$tmp/datos"
for n in 1 100 1000 10000 20000 100000; do python3 "$here/bench/grande.py" "$tmp/plano-$n.pdf" "$n"; done
mkdir -p "$tmp/q" "$tmp/m" "$tmp/partes"

echo "CPUs $QEL_BENCH_CPUS, $pares pares por fila; carga media: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %12s %12s   %s\n' "fila" "nuestro" "suyo" "razón nuestro/suyo"

for n in 100 1000 10000 20000; do
  parejas "texto, $n p planas / pdftotext" "$exportar txt $tmp/plano-$n.pdf $tmp/q.txt" \
    "pdftotext $tmp/plano-$n.pdf $tmp/p.txt"
done
parejas "PNG, las últimas 100 de 20.000 p / las primeras" \
  "$exportar png 72 $tmp/plano-20000.pdf $tmp/q 19901 20000" "$exportar png 72 $tmp/plano-20000.pdf $tmp/m 1 100"

firmante_desechable "$disco"
for mb in 10 100; do documento_grande "$disco/d$mb.pdf" "$mb" 20; done
printf 'cat "$1" > /dev/null && sha256sum "$1" > /dev/null && cp "$1" "$2" && sync "$2"\n' > "$disco/piso.sh"
for mb in 10 100; do
  parejas "PAdES B-B $mb MB / cat+sha256sum+cp+sync" \
    "$build/bench/qel-bench-pades $disco/d$mb.pdf $disco/f.p12 clave $disco/s.pdf" \
    "sh $disco/piso.sh $disco/d$mb.pdf $disco/c.pdf"
done
pdfsig -nocert "$disco/s.pdf" | grep -q "Signature is Valid" || { echo "pdfsig: the signature is not valid" >&2; exit 1; }

# The bridge reads its requests from standard input: one that opens the file,
# which describes it as it opens, then the end of input, on which it exits.
printf '{"id":1,"nombre":"abrir_documento","args":{"ruta":"%s"}}\n' "$tmp/plano-1.pdf" > "$tmp/abrir.jsonl"
grep -q '"ok"' <("$build/app/qel-pdf-puente" < "$tmp/abrir.jsonl") || { echo "the bridge did not open" >&2; exit 1; }
parejas "arrancar, abrir y describir 1 p / pdfinfo" "$build/app/qel-pdf-puente < $tmp/abrir.jsonl" \
  "pdfinfo $tmp/plano-1.pdf"

manual=/usr/share/doc/gnuplot/gnuplot.pdf
tres="$manual /usr/share/doc/libtasn1-doc/libtasn1.pdf $(ls /usr/share/doc/shared-mime-info/*.pdf)"
paginas=$(seq -s, 1 3 298)  # 100 pages, every third one
parejas "100 p elegidas / mutool merge" "$componer elegir $tmp/e.pdf 1 $manual $paginas" \
  "mutool merge -o $tmp/m.pdf $manual $paginas"
parejas "tres documentos juntos / mutool merge" "$componer juntar $tmp/e3.pdf 1 $tres" \
  "mutool merge -o $tmp/m3.pdf $tres"

parejas "separar 100 partes de 100.000 p / de 1.000 p" "$componer separar $tmp/partes 100 $tmp/plano-100000.pdf" \
  "$componer separar $tmp/partes 100 $tmp/plano-1000.pdf"
for n in 1000 100000; do
  echo "  en proceso, de $n p: $("$componer" separar "$tmp/partes" 100 "$tmp/plano-$n.pdf")"
done

echo
echo "Memoria residente con la caché de imágenes llena (manual de gnuplot), presupuesto 128 MiB:"
echo "  $("$build/bench/qel-bench-medir" cache "$manual")"
