#!/usr/bin/env bash
# Composing 100 pages picked from a real 311-page manual, and merging three real
# documents, beside `qpdf --empty --pages ... --` and `mutool merge` on the same
# pages. Every ratio sets whole processes side by side, run A B A B on the same
# CPUs by parejas.py (median pair ratio, ours / theirs, with its spread). Two
# figures of ours are printed apart, without ratios: the engine's `componer`
# request with the documents already open, as in the window, and a run through
# qel-pdf-puente (the page's commands: open, then compose, from the bridge's
# start to its end). Needs a Release build in build-bench/, made here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"

. "$here/bench/paquetes.sh"
instalar_faltantes gnuplot-doc libtasn1-doc shared-mime-info qpdf mupdf-tools poppler-utils python3

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-componer qel-pdf-puente >/dev/null
bin="$build/bench/qel-bench-componer"
puente="$build/app/qel-pdf-puente"
parejas() { python3 "$here/bench/parejas.py" "$1" "${QEL_BENCH_PARES:-10}" "$2" "$3"; }
tmp=$(mktemp -d /dev/shm/qel-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The bridge keeps notes of its pending writes in its data folder: a
# folder of the run's own, so that the user's is never touched.
export XDG_DATA_HOME="$tmp/datos"

manual=/usr/share/doc/gnuplot/gnuplot.pdf
tres=("$manual" /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/*.pdf)
paginas=$(seq -s, 1 3 298)  # 100 pages, every third one

# Same pages in the same order, and a file qpdf finds sound.
comparar() {
  qpdf --check "$2" >/dev/null
  cmp -s <(pdftotext -q "$1" -) <(pdftotext -q "$2" -) || { echo "different text: $1 $2" >&2; exit 1; }
}

aparte() {  # our figures that are not whole processes beside a tool's
  printf '  en proceso, documentos abiertos: %s ms (mediana de 20); por qel-pdf-puente: %s ms (mediana)\n' "$1" "$2"
}

en_proceso() {  # the median of 20 compositions with the documents open
  "$bin" "$@" | sed -E 's/.*median ([0-9.]+) ms.*/\1/'
}

echo "== 100 pages of $(pdfinfo "$manual" | awk '/^Pages:/ {print $2}') ($manual)"
parejas "100 p elegidas / qpdf" "$bin elegir $tmp/e.pdf 1 $manual $paginas" "qpdf --empty --pages $manual $paginas -- $tmp/q.pdf"
parejas "100 p elegidas / mutool merge" "$bin elegir $tmp/e.pdf 1 $manual $paginas" "mutool merge -o $tmp/m.pdf $manual $paginas"
puente_ms=$(python3 "$here/bench/componer_puente.py" "$puente" "$tmp/p.pdf" 10 elegir "$manual" "$paginas")
comparar "$tmp/q.pdf" "$tmp/e.pdf"
comparar "$tmp/q.pdf" "$tmp/p.pdf"
aparte "$(en_proceso elegir "$tmp/e.pdf" 20 "$manual" "$paginas")" "$puente_ms"

echo "== three documents merged: ${tres[*]}"
parejas "tres documentos juntos / qpdf" "$bin juntar $tmp/e3.pdf 1 ${tres[*]}" "qpdf --empty --pages ${tres[*]} -- $tmp/q3.pdf"
parejas "tres documentos juntos / mutool merge" "$bin juntar $tmp/e3.pdf 1 ${tres[*]}" "mutool merge -o $tmp/m3.pdf ${tres[*]}"
puente_ms=$(python3 "$here/bench/componer_puente.py" "$puente" "$tmp/p3.pdf" 10 juntar "${tres[@]}")
comparar "$tmp/q3.pdf" "$tmp/e3.pdf"
comparar "$tmp/q3.pdf" "$tmp/p3.pdf"
aparte "$(en_proceso juntar "$tmp/e3.pdf" 20 "${tres[@]}")" "$puente_ms"
