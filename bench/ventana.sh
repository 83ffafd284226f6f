#!/usr/bin/env bash
# The real window's figures from a Release build in build-bench/: the window's
# first paint as a person sees it (bench/primera_pintura.py: whole processes
# without WebDriver, on the same CPUs; with QEL_VENTANA_OTRO naming another
# build's qel-pdf, the two run A B A B and the line gives the ratio), then the
# same beside qel-bench-ventana-minima, a window of the same make that shows
# an inline page and nothing else: the least the web view lets a window cost
# on this machine. Then bench/ventana.py's figures through WebDriver beside
# the engine's own render time for the same pages and scales.
# QEL_BENCH_PARES runs or pairs of the first paint (default 10); QEL_BENCH_CPUS
# the CPUs (default 0,1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-pdf qel-bench-render-motor qel-bench-ventana-minima >/dev/null
doc=/usr/share/doc/gnuplot/gnuplot.pdf
[ -f "$doc" ] || apt-get install -y --no-install-recommends gnuplot-doc
pantalla=("python3" "$here/tests/ventana/pantalla.py")
"${pantalla[@]}" python3 "$here/bench/primera_pintura.py" "${QEL_BENCH_PARES:-10}" "$doc" "$build/app/qel-pdf" \
  ${QEL_VENTANA_OTRO:+"$QEL_VENTANA_OTRO"}
echo "== beside a window that only shows an inline page (ours / it)"
"${pantalla[@]}" python3 "$here/bench/primera_pintura.py" "${QEL_BENCH_PARES:-10}" "$doc" "$build/app/qel-pdf" \
  "$build/bench/qel-bench-ventana-minima"
"${pantalla[@]}" python3 "$here/bench/ventana.py" "$build/app/qel-pdf" "$doc"
for escala in 1.37 2.03; do
  "$build/bench/qel-bench-render-motor" "$doc" 20 "$escala"
done
