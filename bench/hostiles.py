"""The hostile files of tests/puente/hostiles_test.py, and a few larger ones,
through the JSON-lines bridge of a build (best a Release one): for each row,
the answer, the seconds it took and the bridge's peak memory while it ran.

    python3 bench/hostiles.py [BRIDGE]

BRIDGE defaults to $QEL_BENCH_BUILD/app/qel-pdf-puente; QEL_BENCH_GRUPO names
one group of rows to run alone (e.g. presupuesto, whose rows have mutool draw
of the same file beside them). Each file gets a
bridge of its own; the peak is the kernel's high-water mark of the bridge's
resident memory, reset before each row (/proc/PID/clear_refs), so it includes
what the bridge already held (the open document, MuPDF's caches). The files
are written by the test's own functions, so a row here is the row there."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

AQUI = pathlib.Path(__file__).resolve().parent
PUENTE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.environ.get("QEL_BENCH_BUILD", "build-rel"), "app", "qel-pdf-puente"))
TMP = tempfile.TemporaryDirectory()
CARPETA = pathlib.Path(TMP.name)
# The test module reads its bridge from the command line and its fixtures
# folder from the environment when it is imported; neither is used here.
sys.argv[1:] = [PUENTE]
os.environ.setdefault("QEL_FIXTURES", TMP.name)
sys.path.insert(0, str(AQUI.parent / "tests" / "puente"))
import hostiles_test as h  # noqa: E402


class Puente:
    def __init__(self):
        datos = CARPETA / ("datos-%d" % time.monotonic_ns())
        datos.mkdir()
        self.proceso = subprocess.Popen([PUENTE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, cwd=str(datos),
                                        env=dict(os.environ, XDG_DATA_HOME=str(datos)))
        self.n = 0

    def pedir(self, **linea):
        self.n += 1
        linea["id"] = self.n
        self.proceso.stdin.write(json.dumps(linea) + "\n")
        self.proceso.stdin.flush()
        for texto in self.proceso.stdout:
            mensaje = json.loads(texto)
            if mensaje.get("id") == self.n and "avance" not in mensaje:
                return mensaje
        raise RuntimeError("the bridge ended")

    def fila(self, etiqueta, orden, /, **args):
        estado = "/proc/%d/" % self.proceso.pid
        with open(estado + "clear_refs", "w") as f:
            f.write("5")
        inicio = time.monotonic()
        if orden.startswith("qelpdf://"):
            r = self.pedir(url=orden)
            respuesta = "ok" if r["estado"] == 200 else "HTTP %d" % r["estado"]
        else:
            r = self.pedir(nombre=orden, args=args)
            respuesta = respuesta_de(r)
        segundos = time.monotonic() - inicio
        with open(estado + "status") as f:
            pico = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) / 1024
        despues = self.pedir(nombre="plataforma", args={}).get("ok") == "linux"
        print("%-58s %-14s %8.2f %9.0f %s" % (etiqueta, respuesta, segundos, pico, "" if despues else "DEAD"),
              flush=True)
        return r

    def abrir(self, nombre, datos):
        ruta = CARPETA / nombre
        ruta.write_bytes(datos)
        r = self.fila(nombre + ": open", "abrir_documento", ruta=str(ruta))
        return r["ok"]["id"] if "ok" in r else None

    def cerrar(self):
        self.proceso.stdin.close()
        self.proceso.wait(timeout=300)


def respuesta_de(r):
    if "ok" in r:
        error = r["ok"].get("error") if isinstance(r["ok"], dict) else None
        return "ok" if not error else "part err"
    error = r["err"]
    if isinstance(error, dict) and error.get("tipo") == "Motor" and isinstance(error.get("detalle"), dict):
        return "Motor/" + error["detalle"].get("tipo", "?")
    return error.get("tipo", "?") if isinstance(error, dict) else "argument"


def lecturas(p, doc, nombre, cubrir=True):
    """The requests that read what a page draws, and a cover."""
    salida = str(CARPETA / ("salida-" + nombre))
    filas = [
        ("page", "qelpdf://localhost/pagina/%d/0?escala=1.00" % doc, {}),
        ("thumbnail", "qelpdf://localhost/pagina/%d/0?escala=0.20" % doc, {}),
        ("search", "buscar", dict(id=doc, texto="Hola")),
        ("text blocks", "bloques_texto", dict(id=doc, pagina=0)),
        ("export to images", "convertir_a_imagenes", dict(id=doc, avance={"__canal": 1}, opciones={
            "formato": "png", "ppp": 150, "paginas": [0], "carpeta": str(CARPETA), "base": nombre})),
        ("export to text", "convertir_a_texto", dict(id=doc, destino=salida + ".txt", avance={"__canal": 1})),
        ("export to Word", "convertir_a_word", dict(id=doc, destino=salida + ".docx", avance={"__canal": 1})),
    ]
    if cubrir:
        filas.append(("cover", "editar", dict(id=doc, ediciones=h.TAPAR, destino=salida + "-t.pdf")))
    for fila, orden, args in filas:
        p.fila("%s: %s" % (nombre, fila), orden, **args)


def anotaciones():
    for clase, valor in h.ANOTACIONES.items():
        p = Puente()
        doc = p.abrir("annots-%s.pdf" % clase, h.anotaciones_rotas(valor))
        p.fila("/Annots %s: marks" % clase, "editar", id=doc, ediciones=h.MARCAR,
               destino=str(CARPETA / ("annots-%s-m.pdf" % clase)))
        p.fila("/Annots %s: cover" % clase, "editar", id=doc, ediciones=h.TAPAR,
               destino=str(CARPETA / ("annots-%s-t.pdf" % clase)))
        p.cerrar()


def formas():
    for nombre, niveles, veces in (("forms 30x2", 30, 2), ("forms 10x10", 10, 10)):
        p = Puente()
        doc = p.abrir(nombre.replace(" ", "_") + ".pdf", h.formas_anidadas(niveles, veces))
        lecturas(p, doc, nombre)
        p.cerrar()


def arbol():
    p = Puente()
    doc = p.abrir("one page 1,000,000 times", h.arbol_repetido(1_000_000))
    p.fila("one page 1,000,000 times: document info", "info_documento", id=doc)
    p.fila("one page 1,000,000 times: compose 1,000 pages", "componer", destino=str(CARPETA / "arbol-c.pdf"),
           paginas=[{"doc": doc, "page": i * 997, "rotacion": 0} for i in range(1000)])
    p.fila("one page 1,000,000 times: page 999,999", "qelpdf://localhost/pagina/%d/999999?escala=1.00" % doc)
    p.cerrar()


def millon():
    p = Puente()
    doc = p.abrir("1,000,000 pages", h.paginas_sueltas(1_000_000))
    p.fila("1,000,000 pages: document info", "info_documento", id=doc)
    p.fila("1,000,000 pages: search", "buscar", id=doc, texto="Hola")
    p.fila("1,000,000 pages: places to sign, every page", "lugares_firma", id=doc, desde=0, hasta=1_000_000)
    p.fila("1,000,000 pages: last page's thumbnail", "qelpdf://localhost/pagina/%d/999999?escala=0.20" % doc)
    p.cerrar()


def campos():
    for nombre, paginas in (("200,000 fields on 1,000 pages", 1000), ("200,000 fields on one page", 1)):
        p = Puente()
        doc = p.abrir(nombre, h.campos(200_000, paginas))
        p.fila(nombre + ": first thumbnail", "qelpdf://localhost/pagina/%d/0?escala=0.20" % doc)
        (CARPETA / "partes").mkdir(exist_ok=True)
        p.fila(nombre + ": split off page 1", "separar", carpeta=str(CARPETA / "partes"), base="c",
               grupos=[[{"doc": doc, "page": 0, "rotacion": 0}]])
        p.fila(nombre + ": text export", "convertir_a_texto", id=doc, destino=str(CARPETA / "campos.txt"),
               avance={"__canal": 1})
        p.cerrar()


def imagenes():
    for clase, ancho, alto, matriz, _ in h.IMAGENES_DEGENERADAS:
        p = Puente()
        doc = p.abrir("image %s" % clase, h.imagen_dibujada(ancho, alto, matriz))
        nombre = "image %d, %s" % (ancho, matriz)
        for fila, orden, args in [
                ("page", "qelpdf://localhost/pagina/%d/0?escala=1.00" % doc, {}),
                ("thumbnail", "qelpdf://localhost/pagina/%d/0?escala=0.20" % doc, {}),
                ("text blocks", "bloques_texto", dict(id=doc, pagina=0)),
                ("export to images", "convertir_a_imagenes", dict(id=doc, avance={"__canal": 1}, opciones={
                    "formato": "png", "ppp": 150, "paginas": [0], "carpeta": str(CARPETA), "base": "im"})),
                ("cover", "editar", dict(id=doc, ediciones=h.TAPAR, destino=str(CARPETA / "im-t.pdf")))]:
            p.fila("%s: %s" % (nombre, fila), orden, **args)
        p.cerrar()


def bombas():
    """Images whose own header declares 100,000 x 100,000 pixels (JPEG:
    65,000 x 65,000), content streams under those filters and inline images
    that declare as much; then a page
    image of the image bomb asked for together with another document's
    description, timed until the description arrives."""
    for formato in h.BOMBAS_DE_IMAGEN:
        p = Puente()
        doc = p.abrir("image bomb %s" % formato, h.imagen_bomba(formato))
        lecturas(p, doc, "%s image bomb" % formato)
        pdf = h.Pdf()
        raiz, _ = h.una_pagina(pdf)
        otro = p.abrir("another document", pdf.bytes(raiz))
        inicio = time.monotonic()
        p.n += 1
        pagina = p.n
        p.proceso.stdin.write(json.dumps({"id": pagina, "url": "qelpdf://localhost/pagina/%d/0?escala=0.50" % doc})
                              + "\n")
        p.proceso.stdin.flush()
        info = p.pedir(nombre="info_documento", args={"id": otro})
        print("%-58s %-14s %8.2f" % ("%s image bomb: another document meanwhile" % formato, respuesta_de(info),
                                      time.monotonic() - inicio), flush=True)
        p.cerrar()
    for formato in ("jbig2", "ccitt", "dct", "jpx"):
        p = Puente()
        doc = p.abrir("content bomb %s" % formato, h.contenido_bomba(formato))
        lecturas(p, doc, "%s content" % formato)
        p.cerrar()
    for formato in ("jbig2", "ccitt"):
        p = Puente()
        doc = p.abrir("inline bomb %s" % formato, h.imagen_en_linea(formato))
        lecturas(p, doc, "%s inline image" % formato)
        p.cerrar()


def marcas():
    p = Puente()
    doc = p.abrir("marks.pdf", h.anotaciones_rotas("/Annots []"))
    p.fila("10,000 marks (the cap)", "editar", id=doc, ediciones={"marcas": [h.RECTANGULO] * 10_000},
           destino=str(CARPETA / "marcas-tope.pdf"))
    p.fila("10,001 marks", "editar", id=doc, ediciones={"marcas": [h.RECTANGULO] * 10_001},
           destino=str(CARPETA / "marcas-pasado.pdf"))
    p.cerrar()


def danados():
    p = Puente()
    doc = p.abrir("outline loop", h.indice_en_bucle())
    p.fila("outline /Next loop: outline", "indice", id=doc)
    doc = p.abrir("image INT_MAX", h.imagen_de_int_max())
    p.fila("image of INT_MAX size: text blocks", "bloques_texto", id=doc, pagina=0)
    ruta = "/" + "m" * 10_000_000
    p.fila("10 MB module path: pkcs11_tokens", "pkcs11_tokens", modulo=ruta)
    p.fila("10 MB module path: pkcs11_certificados", "pkcs11_certificados", modulo=ruta, ranura=0, pin="1234")
    doc = p.abrir("U+202E names", h.anotaciones_rotas("/Annots []", firmado=True, nombre="Ana \u202efdp.exe"))
    p.fila("U+202E signature names: verify", "verificar_firmas", id=doc)
    (CARPETA / "firma.png").write_bytes(h.png(40, 20))
    p.fila("U+202E library name: import", "firmas_importar", ruta=str(CARPETA / "firma.png"),
           nombre="Mi \u202efirma", quitarFondo=False)
    p.cerrar()


def mutool(etiqueta, ruta, limite=120):
    """mutool draw of the same page at 72 dpi, as a row: its seconds and peak
    memory, killed past `limite` seconds."""
    medida = subprocess.run(["/usr/bin/time", "-f", "%e %M", "timeout", str(limite), "mutool", "draw", "-q", "-o",
                             "/dev/null", "-r", "72", str(ruta)], capture_output=True, text=True)
    segundos, kib = medida.stderr.strip().splitlines()[-1].split()
    codigo = medida.returncode
    respuesta = "ok" if codigo == 0 else "killed" if codigo == 124 else "exit %d" % codigo
    print("%-58s %-14s %8.2f %9.0f" % (etiqueta + ": mutool draw", respuesta, float(segundos), int(kib) / 1024),
          flush=True)


def presupuesto():
    """The budget's table (tests/puente/presupuesto_test.py): each hostile
    file's readings through the bridge, mutool draw of the same file beside
    them, and the sound scans of A0."""
    import presupuesto_test as pr
    for nombre, hacer, _ in pr.HOSTILES:
        p = Puente()
        doc = p.abrir(nombre, hacer())
        for lectura, mensaje in pr.LECTURAS.items():
            pedido = mensaje(doc, str(CARPETA / "tapada.pdf"))
            if "url" in pedido:
                p.fila("%s: %s" % (nombre, lectura), pedido["url"])
            else:
                p.fila("%s: %s" % (nombre, lectura), pedido["nombre"], **pedido["args"])
        p.cerrar()
        mutool(nombre, CARPETA / nombre)
    for nombre, hacer in (("A0 JPEG 2000 at 300 dpi", pr.jpx_a0), ("A0 JBIG2 at 600 dpi", pr.jbig2_a0)):
        p = Puente()
        doc = p.abrir(nombre, hacer(CARPETA))
        p.fila(nombre + ": page image", "qelpdf://localhost/pagina/%d/0?escala=1.00" % doc)
        p.fila(nombre + ": search", "buscar", id=doc, texto="Plano A0")
        p.cerrar()
        mutool(nombre, CARPETA / nombre, limite=600)


def main():
    print("bridge: %s" % PUENTE)
    print("%-58s %-14s %8s %9s" % ("row", "answer", "seconds", "peak MiB"))
    grupos = (anotaciones, formas, arbol, millon, campos, imagenes, bombas, marcas, danados, presupuesto)
    solo = os.environ.get("QEL_BENCH_GRUPO")
    for grupo in grupos:
        if solo is None or grupo.__name__ == solo:
            grupo()


if __name__ == "__main__":
    main()
