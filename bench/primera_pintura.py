#!/usr/bin/env python3
"""The window's first paint as a person sees it: each run starts the program
as a whole process (no WebDriver, no automation) with a PDF on its command
line, reads the screen where the page's header goes every few milliseconds,
and takes three times from the start of the process: the first read that
shows the window (anything over the empty screen), the first that shows the
page (the start of the header, with the program's name, as it finally
stands) and the first that shows the whole header (its buttons too); then
quits the program. Two programs are run A B A B ..., each on the same CPUs,
and each line printed holds each side's median and the median of the
pair-by-pair ratios A/B with its spread, as bench/parejas.py does; with one
program only its median and spread.

Usage (on a display and a session bus of its own, e.g. tests/ventana/pantalla.py):
    primera_pintura.py PARES PDF QEL_PDF_A [QEL_PDF_B]
Environment: QEL_BENCH_CPUS (default 0,1) names the CPUs."""

import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PASO_S = 0.004
PLAZO_S = 20
QUIETO_S = 1.5
# The header of the page lies under the window's menu bar: rows of the
# screen that cross it (the window sits at the top-left corner of a display
# without a window manager).
FILAS = (38, 48, 58)
IGUALES = 0.98
# The start of the header, where the program's name is: the page's first
# paint shows it.
NOMBRE = 240


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Pantalla:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            sys.exit("sin pantalla X")
        self.raiz = self.x.XDefaultRootWindow(self.d)

    def fila(self, y, ancho):
        """The pixels of one row of the screen, as bytes."""
        imagen = self.x.XGetImage(self.d, self.raiz, 0, y, ancho, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not imagen:
            return b""
        i = imagen.contents
        datos = ctypes.string_at(i.data, i.bytes_per_line)
        self.x.XFree(i.data)
        self.x.XFree(imagen)
        return datos

    def franja(self, ancho):
        return tuple(self.fila(y, ancho) for y in FILAS)


def con_texto(franja):
    """Whether the middle row shows more than a background: the page's name
    and buttons are drawn in it."""
    fila = franja[len(franja) // 2]
    return len({fila[i:i + 3] for i in range(0, len(fila), 4)}) > 8


def parecido(a, b, ancho=None):
    """The share of pixels two reads of the rows have in common, over the
    first `ancho` pixels of each row or all of them."""
    iguales = total = 0
    for fa, fb in zip(a, b):
        fin = min(len(fa), len(fb)) if ancho is None else min(len(fa), len(fb), 4 * ancho)
        for i in range(0, fin, 4):
            total += 1
            iguales += fa[i:i + 3] == fb[i:i + 3]
    return iguales / total if total else 0.0


def una_vez(pantalla, ejecutable, pdf, cpus, carpeta):
    """Seconds from the start of the process to its window on screen, to its
    page, and to its page's whole header."""
    entorno = dict(os.environ, XDG_DATA_HOME=os.path.join(carpeta, "datos"),
                   XDG_CACHE_HOME=os.path.join(carpeta, "cache"), XDG_CONFIG_HOME=os.path.join(carpeta, "config"),
                   NO_AT_BRIDGE="1")
    lecturas = []
    vacia = pantalla.franja(1280)
    t0 = time.perf_counter()
    proceso = subprocess.Popen(["taskset", "-c", cpus, ejecutable, pdf], env=entorno, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        ultimo_cambio = time.perf_counter()
        while time.perf_counter() - t0 < PLAZO_S:
            franja = pantalla.franja(1280)
            ahora = time.perf_counter()
            if not lecturas or franja != lecturas[-1][1]:
                lecturas.append((ahora - t0, franja))
                ultimo_cambio = ahora
            elif ahora - ultimo_cambio > QUIETO_S and con_texto(franja):
                break
            time.sleep(PASO_S)
    finally:
        proceso.send_signal(signal.SIGTERM)
        try:
            proceso.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proceso.kill()
            proceso.wait()
    final = lecturas[-1][1]
    if parecido(final, vacia) > IGUALES:
        sys.exit(f"{ejecutable}: la ventana no se pintó en {PLAZO_S} s")
    ventana = next(t for t, franja in lecturas if parecido(franja, vacia) < IGUALES)
    pagina = next(t for t, franja in lecturas if parecido(franja, final, NOMBRE) >= IGUALES)
    cabecera = next(t for t, franja in lecturas if parecido(franja, final) >= IGUALES)
    return ventana, pagina, cabecera


def cuartiles(valores):
    q = statistics.quantiles(valores, n=4, method="inclusive")
    return q[0], q[2]


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    pares, pdf = int(sys.argv[1]), os.path.abspath(sys.argv[2])
    lados = [os.path.abspath(e) for e in sys.argv[3:]]
    cpus = os.environ.get("QEL_BENCH_CPUS", "0,1")
    pantalla = Pantalla()
    carpeta = tempfile.mkdtemp(prefix="qel-bench-pintura-")
    try:
        for e in lados:  # one run each to warm the caches, not counted
            una_vez(pantalla, e, pdf, cpus, carpeta)
        tiempos = [[] for _ in lados]
        for _ in range(pares):
            for i, e in enumerate(lados):
                tiempos[i].append(una_vez(pantalla, e, pdf, cpus, carpeta))
    finally:
        shutil.rmtree(carpeta, ignore_errors=True)
    for cual, fila in ((0, "the window shows"), (1, "the window shows the page"),
                       (2, "the window shows the page's whole header")):
        print(linea(fila, [[t[cual] for t in lado] for lado in tiempos]), flush=True)


def linea(fila, tiempos):
    medianas = "   ".join("%7.0f ms" % (statistics.median(t) * 1e3) for t in tiempos)
    if len(tiempos) == 1:
        q1, q3 = cuartiles(tiempos[0])
        return "%-42s %s  [cuartiles %.0f–%.0f ms, %d runs]" % (fila, medianas, q1 * 1e3, q3 * 1e3, len(tiempos[0]))
    razones = [a / b for a, b in zip(*tiempos)]
    q1, q3 = cuartiles(razones)
    return "%-42s %s   %.3f×  [cuartiles %.3f–%.3f, extremos %.3f–%.3f, %d pares]" % (
        fila, medianas, statistics.median(razones), q1, q3, min(razones), max(razones), len(razones))


if __name__ == "__main__":
    main()
