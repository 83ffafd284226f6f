#!/usr/bin/env python3
"""Times the real window (a Release build of qel-pdf under Xvfb, driven by
WebKitWebDriver): the round trip of a small command through the bridge, a page
image through the URL scheme against the engine's own render time for the same
page, and the time from launch to the page's first paint.

Usage (on a display and a session bus of its own):
    tests/ventana/pantalla.py python3 bench/ventana.py QEL_PDF PDF"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ventana"))
import arnes  # noqa: E402

RONDAS = 500
PAGINAS = 20


def es(pid, ejecutable):
    try:
        return os.readlink(f"/proc/{pid}/exe") == os.path.realpath(ejecutable)
    except OSError:
        return False


def arranque(wd, ejecutable, pdf):
    """Seconds from the process's start to the page's first paint."""
    inicio_sesion = time.time()
    wd.abrir(ejecutable, [pdf])
    # The session may begin on the web view's empty document, before the
    # window loads its page.
    arnes.esperar(lambda: wd.guion("return location.href.startsWith(arguments[0])"
                                   " && performance.getEntriesByType('paint').length > 0", arnes.ORIGEN), plazo=30)
    origen, pintura = wd.guion(
        "return [performance.timeOrigin, performance.getEntriesByType('paint')[0].startTime]")
    pid = max(p for p in map(int, filter(str.isdigit, os.listdir("/proc"))) if es(p, ejecutable))
    tics = os.sysconf("SC_CLK_TCK")
    with open("/proc/uptime") as f:
        encendido = time.time() - float(f.read().split()[0])
    with open(f"/proc/{pid}/stat") as f:
        inicio = encendido + int(f.read().rsplit(")", 1)[1].split()[19]) / tics
    return (origen + pintura) / 1000 - inicio, time.time() - inicio_sesion


def ida_y_vuelta(wd):
    """Microseconds per `plataforma` call, from the page."""
    return wd.guion_async(f"""
        const listo = arguments[arguments.length - 1];
        (async () => {{
            for (let i = 0; i < 20; i++) await window.__qel.invoke('plataforma');
            const t0 = performance.now();
            for (let i = 0; i < {RONDAS}; i++) await window.__qel.invoke('plataforma');
            listo((performance.now() - t0) * 1000 / {RONDAS});
        }})();""")


def imagenes(wd, escala):
    """Milliseconds per page image loaded from the scheme, each a first render
    (a scale not asked before, so the engine's cache does not answer)."""
    return wd.guion_async(f"""
        const listo = arguments[arguments.length - 1];
        const cargar = (src) => new Promise((fin) => {{
            const i = new Image();
            i.onload = () => fin(i.naturalWidth);
            i.onerror = () => fin(0);
            i.src = src;
        }});
        (async () => {{
            const t0 = performance.now();
            for (let p = 0; p < {PAGINAS}; p++) await cargar(`qelpdf://localhost/pagina/1/${{p}}?escala={escala}`);
            listo((performance.now() - t0) / {PAGINAS});
        }})();""")


def main():
    ejecutable, pdf = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    carpeta = tempfile.mkdtemp(prefix="qel-bench-ventana-")
    os.environ.update({"XDG_DATA_HOME": os.path.join(carpeta, "datos"), "NO_AT_BRIDGE": "1"})
    puerto = arnes.puerto_libre()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={puerto}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    wd = arnes.WebDriver(puerto)
    try:
        arnes.esperar(lambda: arnes._responde(wd), plazo=20)
        primera_pintura, sesion = arranque(wd, ejecutable, pdf)
        print(f"launch to first paint: {primera_pintura * 1000:.0f} ms (WebDriver session ready after {sesion * 1000:.0f} ms)")
        print(f"bridge round trip of `plataforma`: {ida_y_vuelta(wd):.0f} us per call ({RONDAS} calls)")
        for escala in ("1.37", "2.03"):
            print(f"page image through the scheme at scale {escala}: {imagenes(wd, escala):.1f} ms per page "
                  f"({PAGINAS} pages, first renders)")
    finally:
        wd.cerrar()
        driver.terminate()


if __name__ == "__main__":
    main()
