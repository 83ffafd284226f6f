#!/usr/bin/env bash
# Composing 100 pages picked from a real 311-page manual, and merging three real
# documents, beside `qpdf --empty --pages ... --` and `mutool merge` on the same
# pages. The tools are timed as whole processes; ours in-process (the engine's
# `componer` request with the documents open, as in the window), as a whole
# process, and through qel-pdf-puente (the page's commands: open, then compose,
# from the bridge's start to its end). Figures are ratios to qpdf's time.
# Needs a Release build in build-bench/, made here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"

need=()
for p in hyperfine gnuplot-doc libtasn1-doc shared-mime-info qpdf mupdf-tools poppler-utils python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update
  as_root apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-componer qel-pdf-puente >/dev/null
bin="$build/bench/qel-bench-componer"
puente="$build/app/qel-pdf-puente"
tmp=$(mktemp -d /dev/shm/qel-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

manual=/usr/share/doc/gnuplot/gnuplot.pdf
tres=("$manual" /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf)
paginas=$(seq -s, 1 3 298)  # 100 pages, every third one

# Ratios of each command's mean to qpdf's, with our medians measured inside.
informe() {
  python3 - "$@" <<'PY'
import json, sys
resultados = json.load(open(sys.argv[1]))["results"]
base = next(r["mean"] for r in resultados if r["command"] == "qpdf")
print("| command | time (ms) | ratio to qpdf |\n|---|---|---|")
for r in resultados:
    print("| %s (mean) | %.1f | %.2f |" % (r["command"], r["mean"] * 1000, r["mean"] / base))
for nombre, ms in (("qel-pdf in-process, documents open (median)", sys.argv[2]),
                   ("qel-pdf-puente, start to end (median)", sys.argv[3])):
    print("| %s | %.1f | %.2f |" % (nombre, float(ms), float(ms) / 1000 / base))
PY
}

# Same pages in the same order, and a file qpdf finds sound.
comparar() {
  qpdf --check "$2" >/dev/null
  cmp -s <(pdftotext -q "$1" -) <(pdftotext -q "$2" -) || { echo "different text: $1 $2" >&2; exit 1; }
}

en_proceso() {  # the median of 20 compositions with the documents open
  "$bin" "$@" | sed -E 's/.*median ([0-9.]+) ms.*/\1/'
}

echo "== 100 pages of $(pdfinfo "$manual" | awk '/^Pages:/ {print $2}') ($manual)"
hyperfine -N --warmup 2 --runs 10 --export-json "$tmp/elegir.json" \
  -n qpdf "qpdf --empty --pages $manual $paginas -- $tmp/q.pdf" \
  -n "mutool merge" "mutool merge -o $tmp/m.pdf $manual $paginas" \
  -n "qel-pdf (process)" "$bin elegir $tmp/e.pdf 1 $manual $paginas" >/dev/null
puente_ms=$(python3 "$here/bench/componer_puente.py" "$puente" "$tmp/p.pdf" 10 elegir "$manual" "$paginas")
comparar "$tmp/q.pdf" "$tmp/e.pdf"
comparar "$tmp/q.pdf" "$tmp/p.pdf"
informe "$tmp/elegir.json" "$(en_proceso elegir "$tmp/e.pdf" 20 "$manual" "$paginas")" "$puente_ms"

echo "== three documents merged: ${tres[*]}"
hyperfine -N --warmup 2 --runs 10 --export-json "$tmp/juntar.json" \
  -n qpdf "qpdf --empty --pages ${tres[*]} -- $tmp/q3.pdf" \
  -n "mutool merge" "mutool merge -o $tmp/m3.pdf ${tres[*]}" \
  -n "qel-pdf (process)" "$bin juntar $tmp/e3.pdf 1 ${tres[*]}" >/dev/null
puente_ms=$(python3 "$here/bench/componer_puente.py" "$puente" "$tmp/p3.pdf" 10 juntar "${tres[@]}")
comparar "$tmp/q3.pdf" "$tmp/e3.pdf"
comparar "$tmp/q3.pdf" "$tmp/p3.pdf"
informe "$tmp/juntar.json" "$(en_proceso juntar "$tmp/e3.pdf" 20 "${tres[@]}")" "$puente_ms"
