"""Real PDFs nobody here wrote, written every way through the JSON-lines bridge
of a build (best the sanitizer one), each output judged by readers we did not
write: hand signing (an image and a date), a rectangle mark, a removing cover
over a block of text, compose (pages reversed and turned) and split, and a
digital signature followed by a hand signature that must leave it valid.

    python3 bench/escrituras_reales.py BRIDGE [--lista FILE] [--trabajos N]
                                       [--limite S] [--salida DIR] [--solo TEXT]

Without --lista the PDFs are those of this machine outside /tmp, /work and
/proc (find / -xdev). Each file gets a bridge of its own in a folder of its
own; --trabajos files run at once. The first page, and the last when there are
several, get the marks. For each answer:
- ok, or a typed refusal; `Internal`, a crash, a sanitizer report or no answer
  within --limite seconds is a fault, and a refusal of a file that qpdf --check
  and pdftoppm find sound is listed as suspect;
- an ok output passes qpdf --check (its warnings noted), pdftoppm draws every
  page, has the pages asked for, leaves the input as it was and no other file
  beside it;
- what hand signing and a mark add is seen where it was placed in what
  pdftoppm and mutool draw (the stamp's two colours upright and opaque, the
  date's text found there by pdftotext), and nothing changes outside it beyond
  a pixel or two of antialiasing;
- a cover leaves no word of pdftotext under it and nothing changed outside it;
- the digital signature is valid to pdfsig and to this program, and still is
  after the hand signature written over it.
Prints one table per operation (ok, each refusal kind, each failed check) and
the files that failed, with the reason; the rows go to --salida/filas.json."""

import argparse
import collections
import concurrent.futures
import hashlib
import html
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

AQUI = pathlib.Path(__file__).resolve().parent
# The test module reads its bridge from the command line and its fixtures
# folder from the environment when it is imported; neither is used here.
_ARGV = sys.argv[1:]
sys.argv[1:] = [_ARGV[0] if _ARGV else "qel-pdf-puente"]
os.environ.setdefault("QEL_FIXTURES", tempfile.gettempdir())
sys.path.insert(0, str(AQUI.parent / "tests" / "puente"))
import hostiles_test as h  # noqa: E402

sys.argv[1:] = _ARGV
SANEADORES = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|AddressSanitizer:DEADLYSIGNAL")
FECHA = "17/12/2026"
# The stamp: its upper half one colour and its lower half another, so that a
# stamp drawn flipped, faded or elsewhere is told from one drawn as placed.
ARRIBA, ABAJO = (30, 60, 200), (230, 120, 20)
MARCA = (255, 0, 0)
# How far (in pixels of the drawing) a change may reach past what was added:
# antialiasing of its edges.
BORDE = 2
# The most a pixel's channel may change outside what was added when a kept
# glyph is written again a tenth of a point away (antialiasing of its edges).
MATIZ = 64


def png_de_dos_colores(ancho, alto):
    def trozo(tipo, datos):
        return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos))

    filas = b"".join(b"\0" + bytes(ARRIBA if y < alto // 2 else ABAJO) * ancho for y in range(alto))
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", ancho, alto, 8, 2, 0, 0, 0)) +
            trozo(b"IDAT", zlib.compress(filas)) + trozo(b"IEND", b""))


def correr(orden, limite=300):
    try:
        r = subprocess.run(orden, capture_output=True, timeout=limite)
        return r.returncode, r.stdout, r.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return -1, b"", "no terminó en %d s" % limite


def sha(ruta):
    return hashlib.sha256(pathlib.Path(ruta).read_bytes()).hexdigest()


# ---------------------------------------------------------------------------
# Independent readers.

def qpdf_check(ruta):
    """'ok', 'avisos: ...' or 'falla: ...'."""
    codigo, salida, error = correr(["qpdf", "--check", str(ruta)])
    if codigo == 0:
        return "ok"
    texto = (salida.decode(errors="replace") + error).strip().splitlines()
    resumen = "; ".join(l for l in texto if "WARNING" in l or "error" in l.lower())[:300]
    return ("avisos: " if codigo == 3 else "falla: ") + resumen


def paginas_poppler(ruta):
    """[(display width, height)] of each page as pdfinfo gives it, or None."""
    codigo, salida, _ = correr(["pdfinfo", "-f", "1", "-l", "100000", str(ruta)])
    if codigo != 0:
        return None
    tamanos, giros = {}, {}
    for linea in salida.decode(errors="replace").splitlines():
        m = re.match(r"Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+)", linea)
        if m:
            tamanos[int(m[1])] = (float(m[2]), float(m[3]))
        m = re.match(r"Page\s+(\d+) rot:\s+(\d+)", linea)
        if m:
            giros[int(m[1])] = int(m[2]) % 360
    return [tamanos[n][::-1] if giros.get(n, 0) in (90, 270) else tamanos[n] for n in sorted(tamanos)]


def dibuja_todo(ruta, carpeta, paginas):
    """None when pdftoppm draws every page, else why not."""
    destino = pathlib.Path(tempfile.mkdtemp(dir=carpeta))
    try:
        codigo, _, error = correr(["pdftoppm", "-r", "4", "-gray", str(ruta), str(destino / "p")])
        hechas = len(list(destino.iterdir()))
        if codigo != 0 or hechas != paginas:
            return "pdftoppm: código %d, %d de %d páginas: %s" % (codigo, hechas, paginas, error.strip()[:200])
        return None
    finally:
        shutil.rmtree(destino)


class Imagen:
    def __init__(self, ruta):
        datos = pathlib.Path(ruta).read_bytes()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", datos)
        self.ancho, self.alto = int(m[1]), int(m[2])
        self.pix = datos[m.end():]

    def fila(self, y):
        return self.pix[y * self.ancho * 3:(y + 1) * self.ancho * 3]

    def en(self, x, y):
        i = (y * self.ancho + x) * 3
        return tuple(self.pix[i:i + 3])


def dibujar(ruta, pagina, resolucion, carpeta, quien):
    """The page (from 0) as pdftoppm or mutool draws it, or the error's text."""
    salida = pathlib.Path(carpeta) / ("dibujo-%s-%d-%d.ppm" % (quien, pagina, time.monotonic_ns()))
    if quien == "pdftoppm":
        orden = ["pdftoppm", "-cropbox", "-r", "%.3f" % resolucion, "-f", str(pagina + 1), "-l", str(pagina + 1),
                 "-singlefile", str(ruta), str(salida.with_suffix(""))]
    else:
        orden = ["mutool", "draw", "-q", "-r", "%.3f" % resolucion, "-o", str(salida), str(ruta), str(pagina + 1)]
    codigo, _, error = correr(orden)
    try:
        if codigo != 0 or not salida.exists():
            return "%s: código %d: %s" % (quien, codigo, error.strip()[:200])
        return Imagen(salida)
    finally:
        salida.unlink(missing_ok=True)


def palabras(ruta, pagina):
    """[(text, x0, y0, x1, y1)] in points, as pdftotext finds them on the page."""
    codigo, salida, _ = correr(["pdftotext", "-cropbox", "-bbox", "-f", str(pagina + 1), "-l", str(pagina + 1), str(ruta), "-"])
    if codigo != 0:
        return []
    return [(html.unescape(m[5]), float(m[1]), float(m[2]), float(m[3]), float(m[4]))
            for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">'
                                 r'(.*?)</word>', salida.decode(errors="replace"))]


def dentro_de(palabra, rect, holgura=1.0):
    """The word's box lies within `rect`, give or take `holgura` points."""
    _, x0, y0, x1, y1 = palabra
    return x0 >= rect[0] - holgura and y0 >= rect[1] - holgura and x1 <= rect[2] + holgura and y1 <= rect[3] + holgura


def cruza(palabra, rect):
    _, x0, y0, x1, y1 = palabra
    return x0 < rect[2] and x1 > rect[0] and y0 < rect[3] and y1 > rect[1]


# ---------------------------------------------------------------------------
# Pixels.

def a_pixeles(rect, escala, crecer=0):
    x0, y0, x1, y1 = rect
    return (int(min(x0, x1) * escala) - crecer, int(min(y0, y1) * escala) - crecer,
            int(max(x0, x1) * escala + 0.999) + crecer, int(max(y0, y1) * escala + 0.999) + crecer)


def cambios_fuera(antes, despues, zonas):
    """Pixels that differ outside every zone (pixel rectangles), with the
    first one found, and the largest difference in one channel."""
    if (antes.ancho, antes.alto) != (despues.ancho, despues.alto):
        return -1, "tamaño %dx%d -> %dx%d" % (antes.ancho, antes.alto, despues.ancho, despues.alto), 255
    n, primero, mayor = 0, None, 0
    for y in range(antes.alto):
        a, d = antes.fila(y), despues.fila(y)
        if a == d:
            continue
        for x in range(antes.ancho):
            if a[3 * x:3 * x + 3] != d[3 * x:3 * x + 3]:
                if any(z[0] <= x < z[2] and z[1] <= y < z[3] for z in zonas):
                    continue
                n += 1
                primero = primero or (x, y)
                mayor = max(mayor, max(abs(p - q) for p, q in zip(a[3 * x:3 * x + 3], d[3 * x:3 * x + 3])))
    return n, primero, mayor


def cambiados_en(antes, despues, zona):
    x0, y0, x1, y1 = (max(0, zona[0]), max(0, zona[1]), min(antes.ancho, zona[2]), min(antes.alto, zona[3]))
    total = max(0, x1 - x0) * max(0, y1 - y0)
    n = sum(1 for y in range(y0, y1) for x in range(x0, x1) if antes.en(x, y) != despues.en(x, y))
    return n, total


def trazado(imagen, zona, vertical):
    """The share of the rows (of a vertical edge) or columns (of a horizontal
    one) of `zona` where some pixel is the mark's red, however antialiased."""
    x0, y0, x1, y1 = (max(0, zona[0]), max(0, zona[1]), min(imagen.ancho, zona[2]), min(imagen.alto, zona[3]))
    rojo = lambda p: p[0] - p[1] > 60 and p[0] - p[2] > 60  # noqa: E731
    a_lo_largo, a_traves = (range(y0, y1), range(x0, x1)) if vertical else (range(x0, x1), range(y0, y1))
    lineas = [any(rojo(imagen.en(*((t, l) if vertical else (l, t)))) for t in a_traves) for l in a_lo_largo]
    return sum(lineas) / len(lineas) if lineas else 0.0


def parecido(pix, color, tolerancia=48):
    return all(abs(a - b) <= tolerancia for a, b in zip(pix, color))


def proporcion_de(imagen, zona, color):
    x0, y0, x1, y1 = (max(0, zona[0]), max(0, zona[1]), min(imagen.ancho, zona[2]), min(imagen.alto, zona[3]))
    total = max(0, x1 - x0) * max(0, y1 - y0)
    if not total:
        return 0.0
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if parecido(imagen.en(x, y), color)) / total


# ---------------------------------------------------------------------------
# One file.

class Archivo:
    def __init__(self, ruta, carpeta, limite, firma_png, p12):
        self.ruta, self.carpeta, self.limite = ruta, carpeta, limite
        self.firma_png, self.p12 = firma_png, p12
        self.filas = []  # (operation, result, detail)
        self.puente = None
        self.errores = b""
        self.dibujos = {}
        self.sano = None

    # The bridge, restarted after a crash or a hang.
    def abrir_puente(self):
        datos = self.carpeta / ("datos-%d" % time.monotonic_ns())
        datos.mkdir()
        self.puente = h.Puente(datos=str(datos))
        self.n = 0
        self.firma = self.pedir("firmas_importar", ruta=str(self.firma_png), nombre="Sello", quitarFondo=False)["ok"]["id"]

    def pedir(self, orden, **args):
        """The reply; {'caida': why} for a crash or a hang (the bridge is
        then ended, and the next request starts another)."""
        if self.puente is None:
            self.abrir_puente()
        self.n += 1
        p = self.puente
        reloj = threading.Timer(self.limite, p.proceso.kill)
        reloj.start()
        try:
            return p.llamar(self.n, orden, **args)
        except (AssertionError, BrokenPipeError, json.JSONDecodeError):
            colgado = not reloj.is_alive()
            p.proceso.kill()
            p.proceso.wait()
            self.puente = None
            return {"caida": "sin respuesta en %d s" % self.limite if colgado
                    else "el puente terminó (código %s)" % p.proceso.returncode}
        finally:
            reloj.cancel()

    def anotar(self, operacion, resultado, detalle=""):
        self.filas.append((operacion, resultado, detalle))

    def respuesta(self, operacion, r):
        """True for ok; a refusal or a fault is noted."""
        if "ok" in r:
            return True
        if "caida" in r:
            self.anotar(operacion, "FALLO caída", r["caida"])
            return False
        err = r["err"]
        if isinstance(err, dict) and err.get("tipo") == "Motor":
            err = err["detalle"]
        tipo = err.get("tipo", "?") if isinstance(err, dict) else "argumento"
        detalle = err.get("detalle", "") if isinstance(err, dict) else err
        detalle = detalle if isinstance(detalle, str) else json.dumps(detalle, ensure_ascii=False)
        if tipo == "Internal":
            self.anotar(operacion, "FALLO Internal", detalle)
        elif self.sano and tipo not in ("Locked", "Restringido", "ImagenGrande"):
            self.anotar(operacion, "rechazo %s (SOSPECHOSO: qpdf y pdftoppm lo leen)" % tipo, detalle)
        else:
            self.anotar(operacion, "rechazo " + tipo, detalle)
        return False

    def salida_sana(self, operacion, ruta, paginas):
        """The checks every ok output passes; False (and the failures noted)
        when one fails."""
        bien = True
        q = qpdf_check(ruta)
        if q.startswith("falla"):
            self.anotar(operacion, "FALLO qpdf", q)
            bien = False
        elif q.startswith("avisos"):
            self.anotar(operacion, "nota: avisos de qpdf", q)
        tamanos = paginas_poppler(ruta)
        if tamanos is None or len(tamanos) != paginas:
            self.anotar(operacion, "FALLO páginas", "%s en vez de %d" % (tamanos and len(tamanos), paginas))
            return False
        problema = dibuja_todo(ruta, self.carpeta, paginas)
        if problema:
            self.anotar(operacion, "FALLO dibujo", problema)
            bien = False
        return bien

    def dibujo(self, ruta, pagina, quien):
        clave = (str(ruta), pagina, quien)
        if clave not in self.dibujos:
            self.dibujos[clave] = dibujar(ruta, pagina, self.resolucion[pagina], self.carpeta, quien)
        return self.dibujos[clave]

    def comparar(self, operacion, ruta, pagina, zonas_pt, comprobar_dentro):
        """Draws the page before and after with both renderers: nothing
        changes outside `zonas_pt` (points, grown by BORDE pixels), and
        `comprobar_dentro(antes, despues, escala)` says what is wrong inside,
        or None."""
        bien = True
        for quien in ("pdftoppm", "mutool"):
            antes, despues = self.dibujo(self.ruta, pagina, quien), self.dibujo(ruta, pagina, quien)
            if isinstance(antes, str):
                continue  # the input does not draw: nothing to compare with
            if isinstance(despues, str):
                self.anotar(operacion, "FALLO dibujo", despues)
                return False
            escala = self.resolucion[pagina] / 72
            zonas = [a_pixeles(z, escala, BORDE) for z in zonas_pt]
            n, primero, mayor = cambios_fuera(antes, despues, zonas)
            detalle = "%s, página %d: %s píxeles (hasta %d de 255), el primero en %s" % (
                quien, pagina + 1, n, mayor, primero)
            # A kept glyph may move by a tenth of a point when its text is
            # written again: a few pixels of its edges change shade. Ink added
            # or taken changes a pixel by more, and a colour changed on the
            # page changes many.
            if n and (mayor > MATIZ or n > antes.ancho * antes.alto // 200):
                self.anotar(operacion, "FALLO cambia fuera", detalle)
                bien = False
            elif n:
                self.anotar(operacion, "nota: matiz de bordes fuera", detalle)
            problema = comprobar_dentro(antes, despues, escala)
            if problema:
                self.anotar(operacion, "FALLO no se ve", "%s, página %d: %s" % (quien, pagina + 1, problema))
                bien = False
        return bien

    # ---- the writes

    def lugares(self, pagina):
        ancho, alto = self.tamanos[pagina]
        # All of it inside the page, however small or wide the page is.
        w = min(150.0, ancho * 0.3, alto * 0.6)
        sello = [ancho * 0.08, alto * 0.08, ancho * 0.08 + w, alto * 0.08 + w / 2]
        tamano = max(2.0, min(10.0, alto * 0.06))
        fecha = {"pagina": pagina, "x": ancho * 0.08, "y": sello[3] + tamano * 1.6, "tamano": tamano, "texto": FECHA}
        caja_fecha = [fecha["x"] - 1, fecha["y"] - tamano * 1.1, fecha["x"] + tamano * 0.65 * len(FECHA) + 2,
                      fecha["y"] + tamano * 0.35]
        marca = [ancho * 0.55, alto * 0.1, ancho * 0.9, alto * 0.3]
        return sello, fecha, caja_fecha, marca

    def firmar_a_mano(self, operacion, doc, destino):
        estampas, textos = [], []
        for pagina in self.elegidas:
            sello, fecha, _, _ = self.lugares(pagina)
            estampas.append({"pagina": pagina, "rect": sello, "firma": self.firma, "rotacion": 0})
            textos.append(fecha)
        r = self.pedir("firmar", id=doc, estampas=estampas, textos=textos, destino=str(destino))
        if not self.respuesta(operacion, r) or not self.salida_sana(operacion, destino, self.paginas):
            return False
        bien = True
        for pagina in self.elegidas:
            sello, fecha, caja_fecha, _ = self.lugares(pagina)

            def dentro(antes, despues, escala):
                x0, y0, x1, y1 = a_pixeles(sello, escala, -BORDE)
                medio = (y0 + y1) // 2
                arriba, abajo = proporcion_de(despues, (x0, y0, x1, medio - 1), ARRIBA), \
                    proporcion_de(despues, (x0, medio + 1, x1, y1), ABAJO)
                if (x1 - x0) * (y1 - y0) > 16 and (arriba < 0.9 or abajo < 0.9):
                    return "el sello no está derecho y opaco en su lugar (%.0f %% y %.0f %% de sus colores)" \
                        % (100 * arriba, 100 * abajo)
                n, total = cambiados_en(antes, despues, a_pixeles(caja_fecha, escala))
                if n == 0:
                    return "la fecha no cambia nada en su lugar"
                return None

            bien &= self.comparar(operacion, destino, pagina, [sello, caja_fecha], dentro)
            vistas = [w for w in palabras(destino, pagina) if w[0] == FECHA]
            cx, cy = (caja_fecha[0] + caja_fecha[2]) / 2, (caja_fecha[1] + caja_fecha[3]) / 2
            if not any(w[1] - 2 <= cx <= w[3] + 2 + (w[3] - w[1]) and w[2] - 4 <= cy <= w[4] + 4 for w in vistas):
                self.anotar(operacion, "FALLO no se ve", "pdftotext no lee la fecha en su lugar de la página %d: %s"
                            % (pagina + 1, [w[1:] for w in vistas]))
                bien = False
        return bien

    def marcar(self, doc):
        destino = self.carpeta / "marcas.pdf"
        grosor = 2
        marcas = [{"tipo": "rectangulo", "pagina": p, "rect": self.lugares(p)[3], "color": list(MARCA),
                   "grosor": grosor, "opacidad": 1} for p in self.elegidas]
        r = self.pedir("editar", id=doc, destino=str(destino), ediciones={"marcas": marcas})
        if not self.respuesta("marca", r) or not self.salida_sana("marca", destino, self.paginas):
            return False
        bien = True
        for pagina in self.elegidas:
            x0, y0, x1, y1 = self.lugares(pagina)[3]
            # The border is stroked inside the rectangle; outside it, and
            # inside the border, the page is as it was.
            bordes = [[x0, y0, x1, y0 + grosor], [x0, y1 - grosor, x1, y1],
                      [x0, y0, x0 + grosor, y1], [x1 - grosor, y0, x1, y1]]

            def dentro(antes, despues, escala):
                if min(x1 - x0, y1 - y0) * escala < 4 * grosor * escala + 4:
                    return None  # too small a mark to tell its border from its inside
                for n, borde in enumerate(bordes):
                    if trazado(despues, a_pixeles(borde, escala, 1), vertical=n >= 2) < 0.9:
                        return "el borde %s no es del color de la marca" % ([round(v, 1) for v in borde],)
                return None

            bien &= self.comparar("marca", destino, pagina, bordes, dentro)
        if bien:
            self.anotar("marca", "ok")
        return bien

    def tapar(self, doc):
        tapas, bajo = [], {}
        for pagina in self.elegidas:
            r = self.pedir("bloques_texto", id=doc, pagina=pagina)
            if "ok" not in r:
                self.respuesta("tapa", r)
                return
            antes = palabras(self.ruta, pagina)
            for b in r["ok"]:
                rect = [b["rect"]["x0"], b["rect"]["y0"], b["rect"]["x1"], b["rect"]["y1"]]
                if any(dentro_de(w, rect) for w in antes) and rect[2] - rect[0] > 2 and rect[3] - rect[1] > 2:
                    tapas.append({"pagina": pagina, "rect": rect, "color": [0, 0, 0], "borrar": True})
                    # A glyph the cover's edge crosses goes or stays by its
                    # ink's centre: what it drew outside may go with it.
                    bajo[pagina] = (rect, [w[1:] for w in antes if cruza(w, rect)])
                    break
        if not tapas:
            self.anotar("tapa", "sin texto que tapar")
            return
        destino = self.carpeta / "tapa.pdf"
        r = self.pedir("editar", id=doc, destino=str(destino), ediciones={"tapas": tapas})
        if not self.respuesta("tapa", r) or not self.salida_sana("tapa", destino, self.paginas):
            return
        bien = True
        for pagina, (rect, cruzadas) in bajo.items():
            quedan = [w for w in palabras(destino, pagina) if dentro_de(w, rect)]
            if quedan:
                self.anotar("tapa", "FALLO texto bajo la tapa", "página %d: %s" % (pagina + 1, quedan[:5]))
                bien = False

            def negra(antes, despues, escala):
                z = a_pixeles(rect, escala, -BORDE)
                if (z[2] - z[0]) * (z[3] - z[1]) > 4 and proporcion_de(despues, z, (0, 0, 0)) < 0.95:
                    return "la tapa no cubre su rectángulo"
                return None

            bien &= self.comparar("tapa", destino, pagina, [rect] + cruzadas, negra)
        if bien:
            self.anotar("tapa", "ok")

    def componer_y_separar(self, doc):
        destino = self.carpeta / "compuesto.pdf"
        paginas = [{"doc": doc, "page": n, "rotacion": 90} for n in reversed(range(self.paginas))]
        r = self.pedir("componer", paginas=paginas, destino=str(destino))
        if self.respuesta("componer", r) and self.salida_sana("componer", destino, self.paginas):
            tamanos = paginas_poppler(destino)
            esperado = [tuple(reversed(t)) for t in reversed(self.tamanos_poppler)]
            malos = [n for n, (a, b) in enumerate(zip(tamanos, esperado))
                     if abs(a[0] - b[0]) > 1 or abs(a[1] - b[1]) > 1]
            if malos:
                self.anotar("componer", "FALLO tamaño", "página %d: %s en vez de %s"
                            % (malos[0] + 1, tamanos[malos[0]], esperado[malos[0]]))
            else:
                self.anotar("componer", "ok")
        carpeta = self.carpeta / "partes"
        carpeta.mkdir()
        mitad = (self.paginas + 1) // 2
        grupos = [list(range(mitad)), list(range(mitad, self.paginas))]
        grupos = [[{"doc": doc, "page": n, "rotacion": 0} for n in g] for g in grupos if g]
        r = self.pedir("separar", grupos=grupos, carpeta=str(carpeta), base="parte")
        if self.respuesta("separar", r):
            hechas = sorted(carpeta.iterdir())
            if len(hechas) != len(grupos):
                self.anotar("separar", "FALLO archivos", "%s" % [f.name for f in hechas])
                return
            if all([self.salida_sana("separar", f, len(g)) for f, g in zip(hechas, grupos)]):
                self.anotar("separar", "ok")

    def firmas(self, doc):
        firmado = self.carpeta / "firmado.pdf"
        r = self.pedir("firmar_digital", id=doc, origen=self.p12, campo=None, apariencia=None, destino=str(firmado))
        if not self.respuesta("firma digital", r) or not self.salida_sana("firma digital", firmado, self.paginas):
            return
        if not self.firmas_validas("firma digital", firmado, 1):
            return
        self.anotar("firma digital", "ok")
        abierto = self.pedir("abrir_documento", ruta=str(firmado))
        if "ok" not in abierto:
            self.respuesta("firma a mano tras la digital", abierto)
            return
        despues = self.carpeta / "firmado-a-mano.pdf"
        if self.firmar_a_mano("firma a mano tras la digital", abierto["ok"]["id"], despues) and \
                self.firmas_validas("firma a mano tras la digital", despues, 1):
            if not despues.read_bytes().startswith(firmado.read_bytes()):
                self.anotar("firma a mano tras la digital", "FALLO no es una actualización", "")
            else:
                self.anotar("firma a mano tras la digital", "ok")

    def firmas_validas(self, operacion, ruta, cuantas):
        _, salida, _ = correr(["pdfsig", "-nocert", str(ruta)])
        validas = salida.decode(errors="replace").count("Signature is Valid.")
        if validas != cuantas:
            self.anotar(operacion, "FALLO pdfsig", "%d firmas válidas de %d" % (validas, cuantas))
            return False
        abierto = self.pedir("abrir_documento", ruta=str(ruta))
        if "ok" not in abierto:
            return self.respuesta(operacion, abierto)
        r = self.pedir("verificar_firmas", id=abierto["ok"]["id"])
        if "ok" not in r:
            return self.respuesta(operacion, r)
        malas = [e["integridad"] for e in r["ok"] if e["integridad"] != "intacta"]
        if len(r["ok"]) != cuantas or malas:
            self.anotar(operacion, "FALLO verificar_firmas", "%d firmas, %s" % (len(r["ok"]), malas))
            return False
        return True

    def todo(self):
        original = sha(self.ruta)
        codigo, _, _ = correr(["qpdf", "--check", str(self.ruta)])
        tamanos = paginas_poppler(self.ruta)
        self.sano = codigo in (0, 3) and tamanos is not None and not dibuja_todo(self.ruta, self.carpeta, len(tamanos))
        self.tamanos_poppler = tamanos or []
        abierto = self.pedir("abrir_documento", ruta=str(self.ruta))
        if not self.respuesta("abrir", abierto):
            return self.cerrar(original)
        if abierto["ok"]["locked"]:
            self.anotar("abrir", "con contraseña")
            return self.cerrar(original)
        doc = abierto["ok"]["id"]
        info = self.pedir("info_documento", id=doc)
        if not self.respuesta("abrir", info):
            return self.cerrar(original)
        info = info["ok"]
        self.paginas = info["page_count"]
        if tamanos is not None and len(tamanos) != self.paginas:
            self.anotar("abrir", "FALLO páginas", "%d páginas; pdfinfo: %d" % (self.paginas, len(tamanos)))
        self.anotar("abrir", "ok")
        if self.paginas == 0:
            return self.cerrar(original)
        self.tamanos = [(p["width"], p["height"]) for p in info["pages"]]
        self.elegidas = sorted({0, self.paginas - 1})
        self.resolucion = {p: max(36.0, min(400.0, 900 * 72 / max(self.tamanos[p]))) for p in self.elegidas}
        self.abiertos = {self.puente: doc}
        if self.firmar_a_mano("firma a mano", self.abierto(), self.carpeta / "a-mano.pdf"):
            self.anotar("firma a mano", "ok")
        self.marcar(self.abierto())
        self.tapar(self.abierto())
        self.componer_y_separar(self.abierto())
        if not info["firmas_digitales"] and info["permite_editar"]:
            self.firmas(self.abierto())
        return self.cerrar(original)

    def abierto(self):
        """The document's id on the current bridge: one that replaced a
        bridge that fell opens it again, so that one fall is noted once."""
        if self.puente not in self.abiertos:
            r = self.pedir("abrir_documento", ruta=str(self.ruta))
            self.abiertos[self.puente] = r["ok"]["id"] if "ok" in r else None
        return self.abiertos[self.puente]

    def cerrar(self, original):
        if self.puente is not None:
            proceso = self.puente.proceso
            try:
                self.puente.terminar()
            except Exception as e:  # noqa: BLE001 - a bridge that will not end is what is noted
                proceso.kill()
                self.anotar("cerrar", "FALLO caída", repr(e))
        if sha(self.ruta) != original:
            self.anotar("entrada", "FALLO cambiada", "")
        esperados = {"a-mano.pdf", "marcas.pdf", "tapa.pdf", "compuesto.pdf", "partes", "firmado.pdf",
                     "firmado-a-mano.pdf", "firma.png", "f.p12"}
        sobran = [f.name for f in self.carpeta.iterdir() if f.name not in esperados and not f.name.startswith("datos-")]
        sobran += [f.name for f in (self.carpeta / "partes").glob(".*")] if (self.carpeta / "partes").exists() else []
        if sobran:
            self.anotar("restos", "FALLO archivos temporales", str(sobran))
        return self.filas


def un_archivo(ruta, carpeta, limite, firma_png, p12):
    carpeta = pathlib.Path(tempfile.mkdtemp(dir=carpeta))
    a = Archivo(pathlib.Path(ruta), carpeta, limite, firma_png, p12)
    inicio = time.monotonic()
    try:
        filas = a.todo()
    except Exception as e:  # noqa: BLE001 - the sweep goes on; the file is noted
        filas = a.filas + [("script", "FALLO del script", repr(e))]
    finally:
        if a.puente is not None:
            a.puente.proceso.kill()
    shutil.rmtree(carpeta, ignore_errors=True)
    return str(ruta), filas, time.monotonic() - inicio


def trabajador(args):
    ruta, carpeta, limite, firma_png, p12 = args
    # The bridge's standard error (sanitizer reports) goes to a file of its own.
    errores = pathlib.Path(carpeta) / ("stderr-%d.txt" % os.getpid())
    fd = os.open(errores, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    os.dup2(fd, 2)
    os.close(fd)
    antes = errores.stat().st_size
    ruta, filas, segundos = un_archivo(ruta, carpeta, limite, firma_png, p12)
    with open(errores, "rb") as f:
        f.seek(antes)
        nuevo = f.read().decode(errors="replace")
    if SANEADORES.search(nuevo):
        filas.append(("saneador", "FALLO informe del saneador", nuevo[SANEADORES.search(nuevo).start():][:400]))
    return ruta, filas, segundos


def todos_los_pdf():
    r = subprocess.run(["find", "/", "-xdev", "(", "-path", "/tmp", "-o", "-path", "/work", "-o", "-path", "/proc",
                        ")", "-prune", "-o", "-name", "*.pdf", "-type", "f", "-print"],
                       capture_output=True, text=True)
    return sorted(r.stdout.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("puente")
    parser.add_argument("--lista")
    parser.add_argument("--trabajos", type=int, default=4)
    parser.add_argument("--limite", type=float, default=180)
    parser.add_argument("--salida")
    parser.add_argument("--solo", default="")
    o = parser.parse_args()
    h.PUENTE = os.path.abspath(o.puente)
    rutas = pathlib.Path(o.lista).read_text().splitlines() if o.lista else todos_los_pdf()
    rutas = [r for r in rutas if o.solo in r]
    salida = pathlib.Path(o.salida or tempfile.mkdtemp(prefix="escrituras-"))
    salida.mkdir(parents=True, exist_ok=True)
    comun = pathlib.Path(tempfile.mkdtemp(prefix="escrituras-trabajo-"))
    firma_png = comun / "firma.png"
    firma_png.write_bytes(png_de_dos_colores(160, 80))
    clave, cert = comun / "k.pem", comun / "c.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(clave), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=Banco de pruebas"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(clave), "-in", str(cert), "-passout", "pass:clave",
                    "-out", str(comun / "f.p12")], check=True, capture_output=True)
    p12 = {"tipo": "p12", "ruta": str(comun / "f.p12"), "contrasena": "clave"}

    inicio = time.monotonic()
    resultados = []
    with concurrent.futures.ProcessPoolExecutor(o.trabajos) as grupo:
        tareas = [grupo.submit(trabajador, (r, str(comun), o.limite, str(firma_png), p12)) for r in rutas]
        for n, t in enumerate(concurrent.futures.as_completed(tareas), start=1):
            ruta, filas, segundos = t.result()
            resultados.append({"archivo": ruta, "segundos": round(segundos, 1), "filas": filas})
            fallos = [f for f in filas if f[1].startswith("FALLO") or "SOSPECHOSO" in f[1]]
            print("[%d/%d] %5.1f s %s%s" % (n, len(rutas), segundos, ruta, "  <- %d" % len(fallos) if fallos else ""),
                  file=sys.stderr, flush=True)
    shutil.rmtree(comun, ignore_errors=True)
    (salida / "filas.json").write_text(json.dumps(resultados, ensure_ascii=False, indent=1))
    informe(resultados, time.monotonic() - inicio)
    print("\nfilas en %s" % (salida / "filas.json"))


def informe(resultados, segundos):
    cuentas = collections.defaultdict(collections.Counter)
    malos = []
    for r in resultados:
        for operacion, resultado, detalle in r["filas"]:
            cuentas[operacion][resultado] += 1
            if resultado.startswith("FALLO") or "SOSPECHOSO" in resultado:
                malos.append((r["archivo"], operacion, resultado, detalle))
    print("%d archivos en %.0f s\n" % (len(resultados), segundos))
    print("| operación | resultado | archivos |\n|---|---|---|")
    for operacion, c in cuentas.items():
        for resultado, n in sorted(c.items(), key=lambda x: (not x[0].startswith("ok"), x[0])):
            print("| %s | %s | %d |" % (operacion, resultado, n))
    if malos:
        print("\nFallos y rechazos sospechosos:")
        for archivo, operacion, resultado, detalle in malos:
            print("- %s: %s: %s: %s" % (archivo, operacion, resultado, detalle[:300]))


if __name__ == "__main__":
    main()
