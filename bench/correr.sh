#!/usr/bin/env bash
# The document core beside the tools a user would otherwise reach for, every
# comparison between whole processes: our side is qel-bench-medir, a Release
# command-line driver of the engine; parejas.py runs the two sides A B A B,
# pinned to the same CPUs, and prints each side's median time and the median of
# the pair-by-pair ratios (ours / theirs) with its spread. A ratio under 1 means
# we are faster. Then the resident memory of the heaviest states, and the
# in-process split of a render, which is never set against a tool.
#
# Setup (here, not in the tests' setup): Debian's mupdf-tools, poppler-utils and
# the real documents, gnuplot-doc (the gnuplot manual, 311 pages) and r-doc-pdf
# (R's reference manual, 2,415 pages); a Release build in build-bench/.
# QEL_BENCH_PARES pairs per row (default 15); QEL_BENCH_CPUS the CPUs (default 0,1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BENCH_BUILD:-$here/build-bench}"
pares="${QEL_BENCH_PARES:-15}"
export QEL_BENCH_CPUS="${QEL_BENCH_CPUS:-0,1}"

. "$here/bench/paquetes.sh"
instalar_faltantes mupdf-tools poppler-utils gnuplot-doc r-doc-pdf imagemagick libbenchmark-dev libdeflate-dev libtiff-dev

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-medir qel-bench-core >/dev/null
medir="$build/bench/qel-bench-medir"
parejas() { python3 "$here/bench/parejas.py" "$1" "$pares" "$2" "$3"; }

tmp=$(mktemp -d /dev/shm/qel-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/q" "$tmp/m" "$tmp/p"
manual=/usr/share/doc/gnuplot/gnuplot.pdf
refman=/usr/share/R/doc/manual/refman.pdf
busqueda="$tmp/gnuplot-100.pdf"
mutool clean "$manual" "$busqueda" 1-100
for n in 1 500 1000 2000 4000 100000; do python3 "$here/bench/grande.py" "$tmp/plano-$n.pdf" "$n"; done

echo "CPUs $QEL_BENCH_CPUS, $pares pares por fila; carga media: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %12s %12s   %s\n' "fila" "nuestro" "suyo" "razón nuestro/suyo"

# Cold page images: a new process per run, so every cache starts empty.
for escala in 1 1.5; do
  r=$(python3 -c "print(round(72 * $escala, 2))")
  parejas "imágenes de 100 p, escala $escala / mutool draw -r $r" \
    "$medir paginas $manual $escala 1 100 $tmp/q" "mutool draw -q -r $r -o $tmp/m/m%d.png $manual 1-100"
  parejas "imágenes de 100 p, escala $escala / pdftoppm -r $r" \
    "$medir paginas $manual $escala 1 100 $tmp/q" "pdftoppm -r $r -png -f 1 -l 100 $manual $tmp/p/p"
  iguales=0
  for i in $(seq 1 10 100); do
    cmp -s <(convert "$tmp/q/p$i.png" rgb:-) <(convert "$tmp/m/m$i.png" rgb:-) && iguales=$((iguales + 1))
  done
  echo "  píxeles iguales a los de mutool draw en $iguales de 10 páginas (1, 11, ..., 91)"
done

# Opening and describing, as the page does when a document is opened; the
# one-page file shows what starting a process costs either side.
for n in 1 500 1000 2000 4000; do
  parejas "abrir y describir $n p planas / mutool pages" "$medir abrir $tmp/plano-$n.pdf" "mutool pages $tmp/plano-$n.pdf"
done
parejas "abrir y describir refman (2.415 p) / mutool pages" "$medir abrir $refman" "mutool pages $refman"
# mutool pages looks every page up from the root: minutes on 100,000 flat
# pages, so only our side runs.
python3 - "$medir" "$tmp/plano-100000.pdf" <<'PY'
import os, statistics, subprocess, sys, time
tiempos = []
for _ in range(5):
    t0 = time.perf_counter()
    subprocess.run(["taskset", "-c", os.environ["QEL_BENCH_CPUS"], sys.argv[1], "abrir", sys.argv[2]], check=True)
    tiempos.append(time.perf_counter() - t0)
print("%-44s %9.1f ms   (sin razón: mutool pages tarda minutos)  [extremos %.1f–%.1f ms, 5 veces]" % (
    "abrir y describir 100.000 p planas", statistics.median(tiempos) * 1e3, min(tiempos) * 1e3, max(tiempos) * 1e3))
PY

# Search of 100 pages, opening included, against extracting the text and grepping it.
palabra=terminal
parejas "buscar '$palabra' en 100 p / pdftotext | grep" \
  "$medir buscar $busqueda $palabra" "pdftotext $busqueda - | grep -c -i $palabra"
parejas "buscar '$palabra' en 100 p / mutool draw -F txt | grep" \
  "$medir buscar $busqueda $palabra" "mutool draw -q -F txt -o - $busqueda | grep -c -i $palabra"

echo
echo "Memoria residente (MiB), cada medida en un proceso propio"
echo "  20 copias de refman abiertas y descritas: $("$medir" documentos $(for _ in $(seq 20); do echo "$refman"; done))"
echo "  caché de imágenes llena (manual de gnuplot): $("$medir" cache "$manual")"
echo "  una página al tope de píxeles: $("$medir" pico "$manual")"

echo
echo "En proceso, sin razones (no es comparable con un proceso entero): dibujo y PNG por separado"
QEL_BENCH_PDF="$manual" QEL_BENCH_PAGINAS=100 taskset -c "$QEL_BENCH_CPUS" "$build/bench/qel-bench-core" \
  --benchmark_filter='RenderEnFrio/150|DesdeLaCache'
