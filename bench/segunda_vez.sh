#!/usr/bin/env bash
# A second start through scripts/run.sh on an unchanged checkout beside the
# program alone: bench/primera_pintura.py runs both A B A B on the same CPUs,
# each a whole process from its start to its window, its page and its page's
# whole header on the screen, with a PDF on the command line. The program is
# run.sh's own build (build/, RelWithDebInfo), made first by one run.sh
# without a display (which installs what it needs, so it may ask for sudo,
# and ends there). QEL_BENCH_PARES
# pairs (default 10); QEL_BENCH_CPUS the CPUs (default 0,1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
doc=/usr/share/doc/gnuplot/gnuplot.pdf
[ -f "$doc" ] || apt-get install -y --no-install-recommends gnuplot-doc
# One start without a display: it builds and installs whatever is missing and
# writes the stamp, and the program then ends at once.
env -u DISPLAY -u WAYLAND_DISPLAY "$here/scripts/run.sh" >/dev/null 2>&1 || true
python3 "$here/tests/ventana/pantalla.py" python3 "$here/bench/primera_pintura.py" "${QEL_BENCH_PARES:-10}" "$doc" \
  "$here/build/app/qel-pdf" "$here/scripts/run.sh"
