#!/usr/bin/env bash
# The real window's figures (bench/ventana.py) beside the engine's own render
# time for the same pages and scales, from a Release build in build-bench/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-pdf qel-bench-render-motor >/dev/null
doc=/usr/share/doc/gnuplot/gnuplot.pdf
[ -f "$doc" ] || apt-get install -y --no-install-recommends gnuplot-doc
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/bench/ventana.py" "$build/app/qel-pdf" "$doc"
for escala in 1.37 2.03; do
  "$build/bench/qel-bench-render-motor" "$doc" 20 "$escala"
done
