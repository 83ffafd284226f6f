"""Mutations of real producers' files through the real commands: each mutant
is opened, described, drawn, read for its text, composed and marked by the
JSON-lines bridge of a build (best the sanitizer one) in a child process, and
any crash, sanitizer report or request without an answer is kept.

    python3 bench/fuzz.py BRIDGE [--semillas DIR [--patron GLOB]] [--iteraciones N]
                          [--segundos S] [--azar N] [--salida DIR] [--limite S]

Without --semillas the seeds are made here and now: pdflatex, LibreOffice
Writer, cairo (pdftocairo) and qpdf (object streams, and an AES-256 copy with
an empty user password). With it, the PDFs of that folder (those matching --patron) are the seeds (the
test fixtures, say, which hold many real producers' files). The mutations
are drawn from --azar, so a run is repeated by its number; --segundos stops
it early. What was found goes to --salida (by default a folder named in the
summary): the mutant, and what happened to it. Exit status 1 when anything
was found. A request is a hang past the larger of --limite seconds and 100
times the same requests on the seed before it, measured in the same run, so
a loaded machine does not make one."""

import argparse
import json
import os
import pathlib
import queue
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SANEADORES = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|AddressSanitizer:DEADLYSIGNAL")


# ---------------------------------------------------------------------------
# Seeds from real producers.

TEX = r"""\documentclass{article}
\usepackage[T1]{fontenc}
\usepackage{hyperref}
\begin{document}
\section{Prueba}\label{s}
Un p\'arrafo con enlaces (\ref{s}), f\'ormulas $\int_0^1 x^2\,dx$ y ligaduras: office, affirm, efficient.
\newpage Segunda p\'agina.
\end{document}
"""


def semillas_hechas(carpeta):
    """Seeds written by real producers in `carpeta`; those whose producer is
    missing are left out."""
    hechas = []
    tex = carpeta / "latex.tex"
    tex.write_text(TEX)
    for _ in range(2):
        subprocess.run(["pdflatex", "-interaction=batchmode", "latex.tex"], cwd=carpeta, capture_output=True)
    if (carpeta / "latex.pdf").exists():
        hechas.append(carpeta / "latex.pdf")
    (carpeta / "carta.txt").write_text("Estimada Ana:\n\n" + "Una línea de una carta de prueba. " * 40 + "\n")
    subprocess.run(["soffice", "-env:UserInstallation=file://%s/perfil" % carpeta, "--headless", "--convert-to",
                    "pdf", "--outdir", str(carpeta), str(carpeta / "carta.txt")], capture_output=True, timeout=600)
    if (carpeta / "carta.pdf").exists():
        hechas.append(carpeta / "carta.pdf")
    for origen in list(hechas):
        cairo = carpeta / (origen.stem + "-cairo.pdf")
        if subprocess.run(["pdftocairo", "-pdf", str(origen), str(cairo)], capture_output=True).returncode == 0:
            hechas.append(cairo)
        compacto = carpeta / (origen.stem + "-objstm.pdf")
        subprocess.run(["qpdf", "--object-streams=generate", str(origen), str(compacto)], capture_output=True)
        cifrado = carpeta / (origen.stem + "-aes256.pdf")
        subprocess.run(["qpdf", "--encrypt", "", "dueno", "256", "--", str(origen), str(cifrado)],
                       capture_output=True)
        hechas += [f for f in (compacto, cifrado) if f.exists()]
    return hechas


# ---------------------------------------------------------------------------
# Mutations.

FICHAS = [b"/JBIG2Decode", b"/CCITTFaxDecode", b"/DCTDecode", b"/JPXDecode", b"/FlateDecode", b" 0 0 R", b" 1 0 R",
          b"null", b"<<", b">>", b"[", b"]", b" 4294967295 ", b" -1 ", b" 99999 ", b"endstream", b"endobj",
          b"/Length 0", b"/Kids [", b"/Contents null", b"/Parent 1 0 R", b"%%EOF", b"xref\n", b"trailer"]
NUMERO = re.compile(rb"\d+")


def mutar(azar, datos, otros):
    d = bytearray(datos)
    for _ in range(azar.randint(1, 4)):
        if not d:
            d = bytearray(azar.choice(otros))
        clase = azar.randrange(7)
        i = azar.randrange(len(d))
        if clase == 0:
            for _ in range(azar.randint(1, 8)):
                d[azar.randrange(len(d))] = azar.randrange(256)
        elif clase == 1:
            numeros = list(NUMERO.finditer(d, max(0, i - 4096), i + 4096))
            if numeros:
                m = azar.choice(numeros)
                d[m.start():m.end()] = str(azar.choice([0, 1, 2, 255, 65536, 100000, 2 ** 31, 2 ** 32 + 1,
                                                        10 ** 12])).encode()
        elif clase == 2:
            del d[i:i + azar.randint(1, 512)]
        elif clase == 3:
            j = azar.randrange(len(d))
            d[j:j] = d[i:i + azar.randint(1, 4096)]
        elif clase == 4:
            d[i:i] = azar.choice(FICHAS)
        elif clase == 5:
            del d[i:]
        else:
            otro = azar.choice(otros)
            d = d[:i] + otro[azar.randrange(len(otro)):]
    return bytes(d)


# ---------------------------------------------------------------------------
# The bridge.

class Puente:
    def __init__(self, programa, datos):
        self.proceso = subprocess.Popen([programa], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, cwd=datos,
                                        env=dict(os.environ, XDG_DATA_HOME=datos))
        self.respuestas = queue.Queue()
        self.errores = []
        self.n = 0
        threading.Thread(target=self._salida, daemon=True).start()
        threading.Thread(target=self._errores, daemon=True).start()

    def _salida(self):
        for linea in self.proceso.stdout:
            try:
                mensaje = json.loads(linea)
            except ValueError:
                continue
            if "id" in mensaje and "avance" not in mensaje:
                self.respuestas.put(mensaje)

    def _errores(self):
        for linea in self.proceso.stderr:
            self.errores.append(linea)

    def pedir(self, limite, **linea):
        """The reply, or None when none came within `limite` seconds."""
        self.n += 1
        linea["id"] = self.n
        try:
            self.proceso.stdin.write(json.dumps(linea) + "\n")
            self.proceso.stdin.flush()
        except OSError:
            return None
        fin = time.monotonic() + limite
        while True:
            try:
                r = self.respuestas.get(timeout=max(0.0, fin - time.monotonic()))
            except queue.Empty:
                return None
            if r.get("id") == self.n:
                return r

    def informe_de_saneador(self):
        texto = "".join(self.errores)
        return texto if SANEADORES.search(texto) else None

    def terminar(self):
        try:
            self.proceso.stdin.close()
            self.proceso.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.proceso.kill()
            self.proceso.wait()


def peticiones(doc, salida):
    return [
        ("info", dict(nombre="info_documento", args={"id": doc})),
        ("indice", dict(nombre="indice", args={"id": doc})),
        ("pagina", dict(url="qelpdf://localhost/pagina/%d/0?escala=1.00" % doc)),
        ("miniatura", dict(url="qelpdf://localhost/pagina/%d/0?escala=0.20" % doc)),
        ("bloques", dict(nombre="bloques_texto", args={"id": doc, "pagina": 0})),
        ("buscar", dict(nombre="buscar", args={"id": doc, "texto": "a"})),
        ("componer", dict(nombre="componer", args={"paginas": [{"doc": doc, "page": 0, "rotacion": 90}],
                                                   "destino": salida + "-c.pdf"})),
        ("marcar", dict(nombre="editar", args={"id": doc, "destino": salida + "-e.pdf", "ediciones": {"marcas": [
            {"tipo": "rectangulo", "pagina": 0, "rect": [10, 10, 50, 50], "color": [255, 0, 0], "grosor": 2,
             "opacidad": 1}]}})),
        ("cerrar", dict(nombre="cerrar_documento", args={"id": doc})),
    ]


def respuesta(r):
    if "estado" in r:
        return "ok" if r["estado"] == 200 else "HTTP %d" % r["estado"]
    if "ok" in r:
        return "ok"
    e = r.get("err")
    return e.get("tipo", "?") if isinstance(e, dict) else "argumento"


def probar(p, ruta, carpeta, limite):
    """Runs every request on the file at `ruta`: (what went wrong or None,
    the answers, the seconds taken)."""
    inicio = time.monotonic()
    respuestas = []
    abierto = p.pedir(limite, nombre="abrir_documento", args={"ruta": str(ruta)})
    if abierto is None:
        return "no answer to abrir_documento", respuestas, time.monotonic() - inicio
    respuestas.append(respuesta(abierto))
    if "ok" in abierto:
        for nombre, linea in peticiones(abierto["ok"]["id"], str(carpeta / "salida")):
            r = p.pedir(limite, **linea)
            if r is None:
                return "no answer to " + nombre, respuestas, time.monotonic() - inicio
            respuestas.append(respuesta(r))
    if p.proceso.poll() is not None:
        return "the bridge ended (%s)" % p.proceso.returncode, respuestas, time.monotonic() - inicio
    return None, respuestas, time.monotonic() - inicio


def main():
    opciones = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    opciones.add_argument("puente")
    opciones.add_argument("--semillas")
    opciones.add_argument("--patron", default="*.pdf")
    opciones.add_argument("--iteraciones", type=int, default=1000)
    opciones.add_argument("--segundos", type=float, default=0)
    opciones.add_argument("--azar", type=int, default=1)
    opciones.add_argument("--salida")
    opciones.add_argument("--limite", type=float, default=60)
    a = opciones.parse_args()
    comienzo = time.monotonic()
    tmp = tempfile.TemporaryDirectory()
    carpeta = pathlib.Path(tmp.name)
    salida = pathlib.Path(a.salida or tempfile.mkdtemp(prefix="qel-fuzz-"))
    salida.mkdir(parents=True, exist_ok=True)
    if a.semillas:
        rutas = sorted(pathlib.Path(a.semillas).glob(a.patron))
    else:
        (carpeta / "semillas").mkdir()
        rutas = semillas_hechas(carpeta / "semillas")
    semillas = [r.read_bytes() for r in rutas if r.stat().st_size < 4 << 20]
    if not semillas:
        sys.exit("no seeds")
    azar = random.Random(a.azar)
    datos = carpeta / "datos"
    datos.mkdir()
    p = Puente(os.path.abspath(a.puente), str(datos))
    hallazgos, cuentas, hechas = 0, {}, 0
    referencia = {}
    for i in range(a.iteraciones):
        if a.segundos and time.monotonic() - comienzo > a.segundos:
            break
        k = azar.randrange(len(semillas))
        # The bound: the seed's own requests, measured on this bridge now.
        if k not in referencia or i % 50 == 0:
            (carpeta / "semilla.pdf").write_bytes(semillas[k])
            _, _, segundos = probar(p, carpeta / "semilla.pdf", carpeta, a.limite * 10)
            referencia[k] = segundos
        limite = max(a.limite, 100 * referencia[k])
        mutante = mutar(azar, semillas[k], semillas)
        ruta = carpeta / "mutante.pdf"
        ruta.write_bytes(mutante)
        fallo, respuestas, _ = probar(p, ruta, carpeta, limite)
        fallo = fallo or ("sanitizer report" if p.informe_de_saneador() else None)
        hechas += 1
        for r in respuestas:
            cuentas[r] = cuentas.get(r, 0) + 1
        if fallo:
            hallazgos += 1
            nombre = salida / ("hallazgo-%d-%d.pdf" % (a.azar, i))
            nombre.write_bytes(mutante)
            nombre.with_suffix(".txt").write_text("%s\nseed %s\nanswers %s\n\n%s" % (
                fallo, rutas[k].name, respuestas, "".join(p.errores[-200:])))
            print("found: %s (%s)" % (fallo, nombre), flush=True)
            p.proceso.kill()
            p.terminar()
            p = Puente(os.path.abspath(a.puente), str(datos))
        for viejo in carpeta.glob("salida*"):
            viejo.unlink()
        if hechas % 250 == 0:
            print("%d mutants, %d found, %.0f s" % (hechas, hallazgos, time.monotonic() - comienzo), flush=True)
    p.terminar()
    if p.informe_de_saneador():
        hallazgos += 1
        (salida / "al-terminar.txt").write_text("".join(p.errores))
        print("found: a sanitizer report at exit (%s)" % (salida / "al-terminar.txt"), flush=True)
    print("%d mutants of %d seeds in %.0f s, %d found; answers: %s; kept in %s" % (
        hechas, len(semillas), time.monotonic() - comienzo, hallazgos,
        ", ".join("%s %d" % kv for kv in sorted(cuentas.items())), salida))
    if hallazgos == 0 and not a.salida:
        shutil.rmtree(salida)
    sys.exit(1 if hallazgos else 0)


if __name__ == "__main__":
    main()
