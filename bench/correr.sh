#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all once, side by side with
# mutool draw, pdftoppm and pdftotext on the same files, and prints ratios.
# The real document is the gnuplot manual from Debian's gnuplot-doc (311 pages).
# QEL_BENCH_PAGINAS=N limits the renders to the first N pages.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-bench"
out="$build/resultados"

need=()
for p in hyperfine gnuplot-doc poppler-utils mupdf-tools qpdf libbenchmark-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update
  as_root apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-core qel-bench-memoria
mkdir -p "$out"

doc=/usr/share/doc/gnuplot/gnuplot.pdf
busqueda="$out/gnuplot-100.pdf"
mutool clean "$doc" "$busqueda" 1-100
palabra=terminal
total=$(pdfinfo "$doc" | awk '/^Pages:/ {print $2}')
paginas=${QEL_BENCH_PAGINAS:-$total}
tmp=$(mktemp -d /dev/shm/qel-bench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

export QEL_BENCH_PDF="$doc" QEL_BENCH_PDF_BUSQUEDA="$busqueda" QEL_BENCH_PALABRA="$palabra" QEL_BENCH_PAGINAS="$paginas"
"$build/bench/qel-bench-core" --benchmark_out="$out/core.json" --benchmark_out_format=json

for escala in 1 1.5 2; do
  r=$(python3 -c "print(72 * $escala)")
  hyperfine --runs 2 --export-json "$out/render-$escala.json" \
    -n mutool "mutool draw -q -r $r -o $tmp/m%d.png $doc 1-$paginas" \
    -n pdftoppm "pdftoppm -r $r -png -f 1 -l $paginas $doc $tmp/p"
  rm -f "$tmp"/*.png
done
hyperfine --warmup 1 --runs 10 --export-json "$out/busqueda.json" \
  -n mutool-grep "mutool draw -q -F text -o - $busqueda | grep -c -i $palabra" \
  -n pdftotext-grep "pdftotext $busqueda - | grep -c -i $palabra"

"$build/bench/qel-bench-memoria" pico "$doc" >"$out/memoria-pico.json"
"$build/bench/qel-bench-memoria" cache "$doc" >"$out/memoria-cache.json"

python3 - "$out" <<'PY'
import json, pathlib, sys
out = pathlib.Path(sys.argv[1])
core = {b["name"]: b for b in json.loads((out / "core.json").read_text())["benchmarks"]}
def segundos(b):
    escala = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * escala
print("\nRender en frío de todas las páginas (segundos; razón = herramienta / nuestro)")
for arg, escala in [(100, "1"), (150, "1.5"), (200, "2")]:
    b = core["BM_RenderEnFrio/%d/iterations:2/real_time" % arg]
    nuestro = segundos(b)
    tools = {r["command"]: r["mean"] for r in json.loads((out / ("render-%s.json" % escala)).read_text())["results"]}
    print("escala %-4s páginas %d  nuestro %.2f (dibujo %.2f, png %.2f)  mutool %.2f (x%.2f)  pdftoppm %.2f (x%.2f)" % (
        escala, b["paginas"], nuestro, b["dibujo_s"], b["png_s"], tools["mutool"], tools["mutool"] / nuestro,
        tools["pdftoppm"], tools["pdftoppm"] / nuestro))
hit = core["BM_RenderDesdeLaCache/real_time"]
print("\nAcierto de caché: %.1f µs (PNG de %.0f KiB)" % (segundos(hit) * 1e6, hit["png_kb"]))
abierto = segundos(core["BM_BuscarDocumentoAbierto/real_time"])
abrir = segundos(core["BM_AbrirYBuscar/real_time"])
tools = {r["command"]: r["mean"] for r in json.loads((out / "busqueda.json").read_text())["results"]}
print("\nBúsqueda en 100 páginas: abierto %.1f ms, abrir+buscar %.1f ms; mutool+grep %.1f ms (x%.2f), pdftotext+grep %.1f ms (x%.2f)" % (
    abierto * 1e3, abrir * 1e3, tools["mutool-grep"] * 1e3, tools["mutool-grep"] / abrir,
    tools["pdftotext-grep"] * 1e3, tools["pdftotext-grep"] / abrir))
print("\nMemoria, render de 40 Mpx:", (out / "memoria-pico.json").read_text().strip())
print("Memoria, caché llena:", (out / "memoria-cache.json").read_text().strip())
PY
