#!/usr/bin/env bash
# An edit batch on a real 50-page document (the first 50 pages of the gnuplot
# manual from Debian's gnuplot-doc): 5 paragraphs rewritten in their own font
# and 3 removing covers. End to end through qel-pdf-puente (the command
# `editar` as the page sends it, median of the runs), then the split of the
# same batch into reading, pages (covers, redaction, new text) and writing,
# both printed apart. The ratio sets the batch as one whole process (read,
# edit, write once) beside qpdf copying the same file, the floor of a full
# rewrite, run A B A B on the same CPUs by parejas.py (median pair ratio,
# ours / qpdf). Needs a Release build with -DQEL_BENCH=ON in build-bench/
# (made here when missing) or in the folder QEL_BENCH_BUILD names.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QEL_BENCH_BUILD:-$here/build-bench}"
veces="${QEL_BENCH_VECES:-7}"
. "$here/bench/paquetes.sh"
instalar_faltantes gnuplot-doc mupdf-tools qpdf python3 util-linux
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF -DQEL_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qel-bench-editar qel-pdf-puente >/dev/null
parejas() { python3 "$here/bench/parejas.py" "$1" "${QEL_BENCH_PARES:-10}" "$2" "$3"; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mutool clean /usr/share/doc/gnuplot/gnuplot.pdf "$tmp/cincuenta.pdf" 1-50

echo "== 5 paragraphs and 3 removing covers on 50 pages, through qel-pdf-puente (median of $veces)"
python3 - "$build/app/qel-pdf-puente" "$tmp" "$veces" <<'PY'
import json, statistics, subprocess, sys, time
puente, tmp, veces = sys.argv[1], sys.argv[2], int(sys.argv[3])
p = subprocess.Popen([puente], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=tmp,
                     env={"XDG_DATA_HOME": tmp, "PATH": "/usr/bin:/bin"})
n = 0
def llamar(nombre, **args):
    global n
    n += 1
    p.stdin.write(json.dumps({"id": n, "nombre": nombre, "args": args}) + "\n")
    p.stdin.flush()
    for linea in p.stdout:
        m = json.loads(linea)
        if m.get("id") == n:
            if "err" in m:
                raise SystemExit(str(m))
            return m["ok"]
ident = llamar("abrir_documento", ruta=tmp + "/cincuenta.pdf")["id"]
def mayor(pagina):
    return max(llamar("bloques_texto", id=ident, pagina=pagina), key=lambda b: len(b["lineas"]))
bloques = []
for pag in (1, 11, 21, 31, 41):
    b = mayor(pag)
    bloques.append({"pagina": pag, "indice": b["indice"], "rect": b["rect"], "texto": "Un párrafo reescrito para medir.",
                    "estilo": {"familia": "original", "tamano": b["tamano"], "color": [0, 0, 0],
                               "alineacion": b["alineacion"]}})
tapas = [{"pagina": pag, "rect": mayor(pag)["rect"], "color": [255, 255, 255], "borrar": True} for pag in (6, 16, 26)]
tiempos = []
for _ in range(veces):
    inicio = time.perf_counter()
    r = llamar("editar", id=ident, ediciones={"bloques": bloques, "tapas": tapas}, destino=tmp + "/editado.pdf")
    tiempos.append((time.perf_counter() - inicio) * 1000)
print("editar: median %.1f ms (min %.1f, max %.1f) -> %s" % (statistics.median(tiempos), min(tiempos), max(tiempos), r))
p.stdin.close()
p.wait()
PY
qpdf --check "$tmp/editado.pdf" >/dev/null && echo "qpdf --check: clean"

echo "== the same batch split into its phases (best of $veces)"
"$build/bench/qel-bench-editar" "$tmp/cincuenta.pdf" "$tmp/partes.pdf" "$veces"
echo "== the batch as one whole process beside qpdf's copy"
parejas "edit batch, 50 pages / qpdf copy" "$build/bench/qel-bench-editar $tmp/cincuenta.pdf $tmp/entero.pdf 1" \
  "qpdf $tmp/cincuenta.pdf $tmp/copia.pdf"
