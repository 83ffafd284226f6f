"""Composes through qel-pdf-puente as the page would: open each file, then one
`componer` call with the chosen pages; the process ends with its input. Runs
`veces` times and prints the median, in milliseconds, from starting the bridge
to its end (this interpreter's own start, slow on a loaded machine, is left out).
    componer_puente.py <puente> <salida> <veces> elegir <archivo> <páginas desde 1>
    componer_puente.py <puente> <salida> <veces> juntar <archivo>..."""
import json
import statistics
import subprocess
import sys
import time


def una_vez(puente, salida, modo, resto):
    p = subprocess.Popen([puente], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    siguiente = 0

    def llamar(nombre, args):
        nonlocal siguiente
        siguiente += 1
        p.stdin.write(json.dumps({"id": siguiente, "nombre": nombre, "args": args}) + "\n")
        p.stdin.flush()
        for linea in p.stdout:
            respuesta = json.loads(linea)
            if respuesta.get("id") != siguiente:
                continue
            if "err" in respuesta:
                sys.exit("%s: %s" % (nombre, respuesta["err"]))
            return respuesta["ok"]
        sys.exit("el puente terminó sin responder")

    archivos = resto[:1] if modo == "elegir" else resto
    paginas = []
    for archivo in archivos:
        doc = llamar("abrir_documento", {"ruta": archivo})["id"]
        if modo == "elegir":
            paginas += [{"doc": doc, "page": int(n) - 1, "rotacion": 0} for n in resto[1].split(",")]
        else:
            total = llamar("info_documento", {"id": doc})["page_count"]
            paginas += [{"doc": doc, "page": n, "rotacion": 0} for n in range(total)]
    llamar("componer", {"paginas": paginas, "destino": salida})
    p.stdin.close()
    p.wait()


def main():
    puente, salida, veces, modo, *resto = sys.argv[1:]
    tiempos = []
    for _ in range(int(veces)):
        antes = time.perf_counter()
        una_vez(puente, salida, modo, resto)
        tiempos.append((time.perf_counter() - antes) * 1000)
    print("%.1f" % statistics.median(tiempos))


main()
