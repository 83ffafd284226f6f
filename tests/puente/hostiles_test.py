"""Crafted files made here through every command that reads or writes page
content, and writers racing for one name, through the bridge. Each request on
a hostile file gets an answer (a result or the engine's error, never the end
of the process) within a generous bound, and the next request is answered
too. The bound is no measure of speed: the engine's caps are what keep each
answer to seconds."""

import base64
import json
import os
import pathlib
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

PUENTE = os.path.abspath(sys.argv.pop(1))
FIXTURES = pathlib.Path(os.environ["QEL_FIXTURES"])
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "fixtures"))
from pdfmin import Pdf  # noqa: E402



# Bounds against hangs are no measure of speed. Each is the larger of a
# generous floor and VECES times an ordinary request (a page image of
# `ordinario()`) measured on the same bridge at most REFRESCO_S before, so
# that a machine loaded with several times its CPUs in work, which slows
# both alike, does not fail a request that answers.
VECES = 150
REFRESCO_S = 20
ORDINARIO = tempfile.TemporaryDirectory()


def ordinario():
    """A letter-sized page of text over a 1,500 x 1,500 colour image, as a
    scan or a photo gives: the ordinary request the bounds are measured by."""
    lado = 1500
    fila = bytes((x * 7 + x // 13) & 0xFF for x in range(lado * 3))
    datos = zlib.compress(b"".join(fila[y % 251:] + fila[:y % 251] for y in range(lado)), 6)
    pdf = Pdf()
    imagen = pdf.agregar(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB"
                         b" /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (lado, lado, len(datos))
                         + datos + b"\nendstream")
    texto = " ".join("BT /F 12 Tf 40 %d Td (Hola, una linea de texto ordinario numero %d) Tj ET" % (750 - 14 * i, i)
                     for i in range(50))
    contenido = pdf.flujo("", "q 532 0 0 532 40 100 cm /I Do Q " + texto)
    raiz, pagina = una_pagina(pdf, contenido=contenido, caja="[0 0 612 792]")
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /I %d 0 R >> /Font <<" % imagen))
    return pdf.bytes(raiz)


class Puente:
    """The bridge as a harness sees it (as in puente_test.py)."""

    def __init__(self, *args, datos, env=None):
        self.proceso = subprocess.Popen([PUENTE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=dict(env or os.environ, XDG_DATA_HOME=datos), cwd=datos)
        self.llegadas = {}
        self.datos = datos
        self.referencia = None
        self.ordinario = None
        self.escalas = 0

    def enviar(self, **linea):
        self.proceso.stdin.write(json.dumps(linea) + "\n")
        self.proceso.stdin.flush()

    def leer(self, id_):
        """The reply to `id_`; replies come in any order, and those of other
        requests are kept for their turn."""
        if id_ in self.llegadas:
            return self.llegadas.pop(id_)
        for linea in self.proceso.stdout:
            mensaje = json.loads(linea)
            if "id" not in mensaje or "avance" in mensaje:
                continue
            if mensaje["id"] == id_:
                return mensaje
            self.llegadas[mensaje["id"]] = mensaje
        raise AssertionError("the bridge ended without answering %r" % id_)

    def llamar(self, id_, orden, **args):
        self.enviar(id=id_, nombre=orden, args=args)
        return self.leer(id_)

    def limite(self, piso):
        """The bound on a request made next: `piso` seconds, or VECES times
        an ordinary request measured on this bridge just before, whichever
        is larger. A machine loaded with four times its CPUs in work slows
        the ordinary request as much as the hostile one, and the bound
        follows it; a hang exceeds any."""
        if self.referencia is None or time.monotonic() - self.referencia[1] > REFRESCO_S:
            if self.ordinario is None:
                ruta = pathlib.Path(ORDINARIO.name) / "ordinario.pdf"
                if not ruta.exists():
                    ruta.write_bytes(ordinario())
                self.ordinario = self.llamar("referencia-abrir", "abrir_documento", ruta=str(ruta))["ok"]["id"]
            # Each scale once: a page image asked for again comes from the cache.
            self.escalas += 1
            inicio = time.monotonic()
            self.enviar(id="referencia", url="qelpdf://localhost/pagina/%d/0?escala=%.2f"
                        % (self.ordinario, 1 + self.escalas % 100 / 100))
            assert self.leer("referencia")["estado"] == 200
            self.referencia = (time.monotonic() - inicio, time.monotonic())
            MEDIDAS.append(("ordinary page (the bounds' reference)", "ok", self.referencia[0], 0))
        return max(piso, VECES * self.referencia[0])

    def terminar(self):
        self.proceso.stdin.close()
        codigo = self.proceso.wait(timeout=120)
        self.proceso.stdout.close()
        return codigo


def png(ancho, alto):
    """An RGBA PNG of black pixels."""

    def trozo(tipo, datos):
        return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos))

    filas = b"".join(b"\0" + b"\0\0\0\xff" * ancho for _ in range(alto))
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", ancho, alto, 8, 6, 0, 0, 0)) +
            trozo(b"IDAT", zlib.compress(filas)) + trozo(b"IEND", b""))


def una_pagina(pdf, pagina_extra="", contenido=None, caja="[0 0 200 200]"):
    """Catalog, page tree and one page; the page's object number."""
    raiz, arbol, pagina = pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    pdf.poner(arbol, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % pagina)
    if contenido is None:
        contenido = pdf.flujo("", "BT /F 12 Tf 20 100 Td (Hola) Tj ET")
    pdf.poner(pagina, "<< /Type /Page /Parent %d 0 R /MediaBox %s /Contents %d 0 R"
              " /Resources << /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> %s >>"
              % (arbol, caja, contenido, pagina_extra))
    return raiz, pagina


def longitud_propia():
    """The page's content stream names itself as its /Length."""
    pdf = Pdf()
    contenido = pdf.reservar()
    pdf.poner(contenido, b"<< /Length %d 0 R >>\nstream\nBT /F 12 Tf 20 100 Td (Hola) Tj ET\nendstream"
              % contenido)
    raiz, _ = una_pagina(pdf, contenido=contenido)
    return pdf.bytes(raiz)


def longitudes_cruzadas():
    """Two content streams, each naming the other as its /Length."""
    pdf = Pdf()
    a, b = pdf.reservar(), pdf.reservar()
    pdf.poner(a, b"<< /Length %d 0 R >>\nstream\nBT /F 12 Tf 20 100 Td (Hola) Tj ET\nendstream" % b)
    pdf.poner(b, b"<< /Length %d 0 R >>\nstream\n0 0 10 10 re f\nendstream" % a)
    raiz, pagina = una_pagina(pdf, contenido=a)
    cuerpo = pdf.cuerpos[pagina - 1].replace(b"/Contents %d 0 R" % a, b"/Contents [%d 0 R %d 0 R]" % (a, b))
    pdf.poner(pagina, cuerpo)
    return pdf.bytes(raiz)


def ciclo_en_el_arbol():
    """The tree's /Kids naming the tree itself, and /Parent of the page and of
    the tree pointing at each other."""
    pdf = Pdf()
    raiz, arbol, pagina = pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    pdf.poner(arbol, "<< /Type /Pages /Kids [%d 0 R %d 0 R] /Count 1 /Parent %d 0 R >>" % (pagina, arbol, pagina))
    pdf.poner(pagina, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] >>" % arbol)
    return pdf.bytes(raiz)


def ciclo_en_los_recursos():
    """Resources whose form draws itself and names the same resources again,
    the form's /Resources and the page's being one object."""
    pdf = Pdf()
    recursos, forma = pdf.reservar(), pdf.reservar()
    pdf.poner(recursos, "<< /XObject << /X %d 0 R >> /Font << /F << /Type /Font /Subtype /Type1"
              " /BaseFont /Helvetica >> >> >>" % forma)
    pdf.poner(forma, b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources %d 0 R /Length 5 >>\n"
              b"stream\n/X Do\nendstream" % recursos)
    contenido = pdf.flujo("", "BT /F 12 Tf 20 100 Td (Hola) Tj ET /X Do")
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    cuerpo = pdf.cuerpos[pagina - 1]
    inicio = cuerpo.index(b"/Resources")
    pdf.poner(pagina, cuerpo[:inicio] + b"/Resources %d 0 R >>" % recursos)
    return pdf.bytes(raiz)


def unidad_enorme():
    """A page enlarged 75,000 times by /UserUnit, with text on it."""
    pdf = Pdf()
    raiz, _ = una_pagina(pdf, "/UserUnit 75000", caja="[0 0 612 792]")
    return pdf.bytes(raiz)


def bomba_de_contenido():
    """A content stream of a few hundred kilobytes that inflates to 256 MiB of
    spaces before its text."""
    compresor = zlib.compressobj(9)
    partes = [compresor.compress(b" " * (1 << 20)) for _ in range(256)]
    partes.append(compresor.compress(b"BT /F 12 Tf 20 100 Td (Hola) Tj ET"))
    partes.append(compresor.flush())
    datos = b"".join(partes)
    pdf = Pdf()
    contenido = pdf.agregar(b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(datos) + datos +
                            b"\nendstream")
    raiz, _ = una_pagina(pdf, contenido=contenido)
    return pdf.bytes(raiz)


def imagen_enorme():
    """A 6,000 x 6,000 grey image (36 million pixels) from a small file."""
    datos = zlib.compress(b"\x80" * (6000 * 6000), 9)
    pdf = Pdf()
    imagen = pdf.agregar(b"<< /Type /XObject /Subtype /Image /Width 6000 /Height 6000 /ColorSpace /DeviceGray"
                         b" /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(datos) + datos +
                         b"\nendstream")
    contenido = pdf.flujo("", "q 200 0 0 200 0 0 cm /I Do Q BT /F 12 Tf 20 100 Td (Hola) Tj ET")
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /I %d 0 R >> /Font <<" % imagen))
    return pdf.bytes(raiz)


def formas_anidadas(niveles, veces):
    """`niveles` forms, each drawing the next `veces` times: 30 forms drawing
    the next twice are 2^30 draws of the last from a few kilobytes."""
    pdf = Pdf()
    forma = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]"
    siguiente = pdf.flujo(" " + forma, "0 0 1 1 re f")
    for _ in range(niveles - 1):
        siguiente = pdf.flujo(" %s /Resources << /XObject << /X %d 0 R >> >>" % (forma, siguiente), "/X Do " * veces)
    contenido = pdf.flujo("", "BT /F 12 Tf 20 100 Td (Hola) Tj ET /X Do")
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /X %d 0 R >> /Font <<" % siguiente))
    return pdf.bytes(raiz)


def forma_cien_mil():
    """A page that draws one small form 100,000 times."""
    pdf = Pdf()
    forma = pdf.flujo(" /Type /XObject /Subtype /Form /BBox [0 0 200 200]", "0 0 1 1 re f")
    datos = zlib.compress(b"BT /F 12 Tf 20 100 Td (Hola) Tj ET\n" + b"/X Do\n" * 100_000, 9)
    contenido = pdf.agregar(b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(datos) + datos + b"\nendstream")
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /X %d 0 R >> /Font <<" % forma))
    return pdf.bytes(raiz)


def giga_de_operadores():
    """Text, then a gigabyte of operators ("q Q") from a flate bomb of 1 MB:
    one compressed megabyte repeated, each copy after a full flush, so that
    nothing compresses a gigabyte here."""
    texto, bloque = b"BT /F 12 Tf 20 100 Td (Hola) Tj ET\n", b"q Q " * (1 << 18)
    compresor = zlib.compressobj(9)
    cabeza = compresor.compress(texto) + compresor.flush(zlib.Z_FULL_FLUSH)
    trozo = compresor.compress(bloque) + compresor.flush(zlib.Z_FULL_FLUSH)
    # The zlib checksum of the whole, combined block by block.
    suma, del_bloque, m = zlib.adler32(texto), zlib.adler32(bloque), 65521
    for _ in range(1024):
        a, b = suma & 0xFFFF, suma >> 16
        suma = ((b + (del_bloque >> 16) + len(bloque) * (a - 1)) % m) << 16 | (a + (del_bloque & 0xFFFF) - 1) % m
    # An empty last block of fixed codes, then the checksum.
    datos = cabeza + trozo * 1024 + b"\x03\x00" + struct.pack(">I", suma)
    pdf = Pdf()
    contenido = pdf.agregar(b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(datos) + datos +
                            b"\nendstream")
    raiz, _ = una_pagina(pdf, contenido=contenido)
    return pdf.bytes(raiz)


def segmento_jbig2(numero, tipo, datos):
    """A JBIG2 segment of page 1 that refers to no other (T.88, 7.2)."""
    return struct.pack(">IBBBI", numero, tipo, 0, 1, len(datos)) + datos


def pagina_jbig2(ancho, alto):
    """An embedded JBIG2 stream (no file header): the page information
    segment of an `ancho` x `alto` page, then the end of the page."""
    return segmento_jbig2(0, 48, struct.pack(">IIIIBH", ancho, alto, 0, 0, 0, 0)) + segmento_jbig2(1, 49, b"")


def jpeg_de(ancho, alto):
    """The start of a grey baseline JPEG whose frame header says `ancho` x
    `alto`, then its end: no table, no scan."""
    return b"\xff\xd8\xff\xc0" + struct.pack(">HBHHB", 11, 8, alto, ancho, 1) + b"\x01\x11\x00\xff\xd9"


def jpx_de(ancho, alto):
    """A bare JPEG 2000 codestream: its SIZ marker for one grey component of
    `ancho` x `alto` in one tile, then the end."""
    siz = struct.pack(">HHIIIIIIIIH", 41, 0, ancho, alto, 0, 0, ancho, alto, 0, 0, 1) + b"\x07\x01\x01"
    return b"\xff\x4f\xff\x51" + siz + b"\xff\xd9"


# Codestreams that declare more pixels than any decoder may make, by filter:
# (the filter and its parameters, the stream's bytes, what the image
# dictionary adds). The dictionaries themselves say 100 x 100.
GRANDE = 100_000
BOMBAS_DE_IMAGEN = {
    "jbig2": ("/Filter /JBIG2Decode", lambda pdf: pagina_jbig2(GRANDE, GRANDE), "/BitsPerComponent 1"),
    "jbig2_globales": (lambda pdf: "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals %d 0 R >>" % pdf.flujo(
        "", pagina_jbig2(GRANDE, GRANDE)), lambda pdf: segmento_jbig2(2, 49, b""), "/BitsPerComponent 1"),
    "ccitt": ("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d >>" % (GRANDE, GRANDE),
              lambda pdf: b"\0" * 16, "/BitsPerComponent 1"),
    "dct": ("/Filter [/ASCIIHexDecode /DCTDecode]", lambda pdf: jpeg_de(65000, 65000).hex().encode() + b">",
            "/BitsPerComponent 8"),
    "jpx": ("/Filter /JPXDecode", lambda pdf: jpx_de(GRANDE, GRANDE), ""),
}


def imagen_bomba(formato):
    """A page that draws a 100 x 100 image whose codestream declares more."""
    return imagen_de(*BOMBAS_DE_IMAGEN[formato])


def imagen_de(filtro, datos, extra):
    """A page that draws a 100 x 100 grey image of that filter and data."""
    pdf = Pdf()
    filtro = filtro(pdf) if callable(filtro) else filtro
    imagen = pdf.flujo(" /Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray %s %s"
                       % (extra, filtro), datos(pdf))
    contenido = pdf.flujo("", "q 200 0 0 200 0 0 cm /Im Do Q BT /F 12 Tf 20 100 Td (Hola) Tj ET")
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /Im %d 0 R >> /Font <<" % imagen))
    return pdf.bytes(raiz)


def contenido_bomba(formato):
    """A page whose content stream is that codestream under its filter."""
    filtro, datos, _ = BOMBAS_DE_IMAGEN[formato]
    pdf = Pdf()
    filtro = filtro(pdf) if callable(filtro) else filtro
    raiz, _ = una_pagina(pdf, contenido=pdf.flujo(" " + filtro, datos(pdf)))
    return pdf.bytes(raiz)


def imagen_en_linea(formato):
    """A page that draws an inline 100 x 100 image whose codestream declares
    more: the walk over the resources does not see it, the decoder's entry
    does."""
    filtro = {"ccitt": "/F /CCF /DP << /K -1 /Columns %d /Rows %d >>" % (GRANDE, GRANDE),
              "jbig2": "/F /JBIG2Decode"}[formato]
    datos = b"\0" * 16 if formato == "ccitt" else pagina_jbig2(GRANDE, GRANDE)
    pdf = Pdf()
    contenido = pdf.flujo("", b"q 200 0 0 200 0 0 cm BI /W 100 /H 100 /BPC 1 /CS /G " + filtro.encode() + b" ID "
                          + datos + b"\nEI Q BT /F 12 Tf 20 100 Td (Hola) Tj ET")
    raiz, _ = una_pagina(pdf, contenido=contenido)
    return pdf.bytes(raiz)


ARCHIVOS = {
    "longitud_propia.pdf": longitud_propia,
    "longitudes_cruzadas.pdf": longitudes_cruzadas,
    "ciclo_en_el_arbol.pdf": ciclo_en_el_arbol,
    "ciclo_en_los_recursos.pdf": ciclo_en_los_recursos,
    "unidad_enorme.pdf": unidad_enorme,
    "bomba_de_contenido.pdf": bomba_de_contenido,
    "imagen_enorme.pdf": imagen_enorme,
    "formas_30x2.pdf": lambda: formas_anidadas(30, 2),
    "formas_10x10.pdf": lambda: formas_anidadas(10, 10),
    "forma_cien_mil.pdf": forma_cien_mil,
    "giga_de_operadores.pdf": giga_de_operadores,
    **{"imagen_%s.pdf" % f: (lambda f=f: imagen_bomba(f)) for f in BOMBAS_DE_IMAGEN},
    **{"contenido_%s.pdf" % f: (lambda f=f: contenido_bomba(f)) for f in ("jbig2", "ccitt", "dct", "jpx")},
    **{"en_linea_%s.pdf" % f: (lambda f=f: imagen_en_linea(f)) for f in ("jbig2", "ccitt")},
    # A JBIG2 page of 2^28 pixels, the old cap, and one row more: both drawn
    # within a job's memory.
    **{"jbig2_%s.pdf" % nombre: (lambda alto=alto: imagen_de(
        "/Filter /JBIG2Decode", lambda pdf: pagina_jbig2(16384, alto), "/BitsPerComponent 1"))
       for nombre, alto in (("en_el_tope", 16384), ("pasado_el_tope", 16385))},
}

# What a command answers on a file, where it is not simply "a result": the
# error's type and a piece of its text. Every other request must succeed.
CONTENIDO = ("Corrupt", "MiB de contenido")
REPETIDO = ("Corrupt", "MiB de contenido contando cada repetición")
BAJO_TAPA = ("Corrupt", "formas, patrones o glifos más de 1000 veces")
# The requests that read what a page draws and answer its error. (The places
# to sign take a page that cannot be read as one without places.)
LECTURAS = ("pagina", "miniatura", "buscar", "bloques_texto", "color_fondo", "seleccion_texto",
            "convertir_a_imagenes", "convertir_a_texto", "convertir_a_word")
# Files refused when they are opened: the error's type and a piece of its text.
NO_ABREN = {
    "ciclo_en_el_arbol.pdf": ("Corrupt", "cycle in tree"),
}
# Hand signing reads the page it signs as every reader does, and runs it to
# see the date drawn where it was placed.
ESPERADOS = {
    **{(bomba, orden): CONTENIDO for bomba in ("bomba_de_contenido.pdf", "giga_de_operadores.pdf")
       for orden in LECTURAS + ("editar", "tapar", "firmar")},
    # Forms drawn by forms are counted each time they are drawn.
    **{(formas, orden): REPETIDO for formas in ("formas_30x2.pdf", "formas_10x10.pdf")
       for orden in LECTURAS + ("firmar",)},
    # A cover checks the page's runs before it removes anything.
    ("formas_30x2.pdf", "tapar"): BAJO_TAPA,
    ("formas_10x10.pdf", "tapar"): BAJO_TAPA,
    ("forma_cien_mil.pdf", "tapar"): BAJO_TAPA,
    ("ciclo_en_los_recursos.pdf", "tapar"): ("Corrupt", "anida demasiados estados gráficos o formularios"),
    # An image whose own header declares a bitmap that cannot fit a job's
    # memory (a JBIG2 page of 1.25 GB, a JPEG 2000 image of 10^10 samples) is
    # too large to draw before it is decoded; CCITT and a baseline JPEG give
    # their rows as they go and are drawn. Content under an image's filter
    # refuses the page.
    **{("imagen_%s.pdf" % f, orden): ("ImagenGrande", "")
       for f in ("jbig2", "jbig2_globales", "jpx") for orden in LECTURAS + ("editar", "tapar", "firmar")},
    # The CCITT and JPEG images hold no data a decoder can read (sixteen zero
    # bytes; a frame header with no scan): a cover over part of them would
    # blank what cannot be read, so it is refused in words.
    **{("imagen_%s.pdf" % f, "tapar"): ("FormatoNoAdmitido", "una imagen que este programa no puede leer")
       for f in ("ccitt", "dct")},
    **{("contenido_%s.pdf" % f, orden): ("Corrupt", "está codificado como imagen")
       for f in ("jbig2", "ccitt", "dct", "jpx") for orden in LECTURAS + ("editar", "tapar", "firmar")},
    **{("en_linea_jbig2.pdf", orden): ("Corrupt", "una imagen en línea")
       for orden in LECTURAS + ("tapar", "firmar")},
    # A page enlarged 75,000 times: the text matrix's numbers, written with
    # four decimals, would draw the date at three quarters of its size.
    ("unidad_enorme.pdf", "firmar"): ("Escritura", "dibuja el texto añadido en otro lugar"),
    # The inline CCITT image's data does not end at its EI: MuPDF stops the
    # page's content there, and the date's stream after it is not drawn.
    ("en_linea_ccitt.pdf", "firmar"): ("Escritura", "no dibuja el texto añadido"),
}
# The floor of the bound on any request (see VECES): a bound on a process
# that must answer, not a measure of speed.
LIMITE_S = 60


class Hostiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.carpeta = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def peticiones(self, id_, nombre):
        """(name, message) of each request on the open document `id_`, whose
        outputs are named after the file `nombre`."""
        raiz = "salida-" + pathlib.Path(nombre).stem
        salida = str(self.carpeta / raiz)
        return [
            ("info_documento", {"id": id_}),
            ("indice", {"id": id_}),
            ("pagina", {"url": "qelpdf://localhost/pagina/%d/0?escala=1.00" % id_}),
            ("miniatura", {"url": "qelpdf://localhost/pagina/%d/0?escala=0.20" % id_}),
            ("buscar", {"id": id_, "texto": "Hola"}),
            ("bloques_texto", {"id": id_, "pagina": 0}),
            ("color_fondo", {"id": id_, "pagina": 0, "rect": [10, 90, 60, 110]}),
            ("seleccion_texto", {"id": id_, "pagina": 0, "a": [20, 95], "b": [50, 95]}),
            ("lugares_firma", {"id": id_, "desde": 0, "hasta": 1}),
            ("componer", {"paginas": [{"doc": id_, "page": 0, "rotacion": 90}], "destino": salida + "-c.pdf"}),
            ("separar", {"grupos": [[{"doc": id_, "page": 0, "rotacion": 0}]], "carpeta": str(self.carpeta),
                         "base": raiz}),
            ("firmar", {"id": id_, "estampas": [], "destino": salida + "-f.pdf",
                        "textos": [{"pagina": 0, "x": 20, "y": 30, "tamano": 10, "texto": "1/2/2025"}]}),
            ("editar", {"id": id_, "destino": salida + "-e.pdf", "ediciones": {"marcas": [
                {"tipo": "rectangulo", "pagina": 0, "rect": [10, 10, 50, 50], "color": [255, 0, 0],
                 "grosor": 2, "opacidad": 1}]}}),
            ("guardar_copia", {"id": id_, "destino": salida + "-g.pdf"}),
            ("tapar", {"id": id_, "destino": salida + "-t.pdf", "ediciones": {"tapas": [
                {"pagina": 0, "rect": [10, 90, 60, 110], "color": [0, 0, 0], "borrar": True}]}}),
            ("convertir_a_imagenes", {"id": id_, "avance": {"__canal": 1}, "opciones": {
                "formato": "png", "ppp": 36, "paginas": [0], "carpeta": str(self.carpeta), "base": raiz}}),
            ("convertir_a_texto", {"id": id_, "destino": salida + ".txt", "avance": {"__canal": 1}}),
            ("convertir_a_word", {"id": id_, "destino": salida + ".docx", "avance": {"__canal": 1}}),
        ]

    def test_cada_archivo_en_cada_peticion(self):
        p = Puente(datos=str(self.carpeta))
        n = 0
        for id_, (nombre, hacer) in enumerate(ARCHIVOS.items(), start=1):
            (self.carpeta / nombre).write_bytes(hacer())
            abierto = p.llamar(10000 + id_, "abrir_documento", ruta=str(self.carpeta / nombre))
            if nombre in NO_ABREN:
                tipo, texto = NO_ABREN[nombre]
                self.assertEqual(abierto["err"]["tipo"], tipo, abierto)
                self.assertIn(texto, abierto["err"]["detalle"], abierto)
                self.assertEqual(p.llamar(20000 + id_, "plataforma")["ok"], "linux")
                continue
            documento = abierto["ok"]["id"]
            for orden, args in self.peticiones(documento, nombre):
                n += 1
                with self.subTest(archivo=nombre, orden=orden):
                    limite = p.limite(LIMITE_S)
                    inicio = time.monotonic()
                    if orden in ("pagina", "miniatura"):
                        p.enviar(id=n, **args)
                        respuesta = p.leer(n)
                        ok = respuesta["estado"] == 200
                        error = None if ok else {"tipo": "Internal", "texto": respuesta["cuerpo"]}
                    else:
                        respuesta = p.llamar(n, "editar" if orden == "tapar" else orden, **args)
                        ok = "ok" in respuesta
                        error = respuesta.get("err")
                        # An export carries the engine's error inside its own.
                        if error and error.get("tipo") == "Motor":
                            error = error["detalle"]
                    self.assertLess(time.monotonic() - inicio, limite, (nombre, orden))
                    esperado = ESPERADOS.get((nombre, orden))
                    if esperado is None:
                        self.assertTrue(ok, respuesta)
                    elif orden not in ("pagina", "miniatura"):
                        self.assertEqual(error["tipo"], esperado[0], respuesta)
                        self.assertIn(esperado[1], error.get("detalle", ""), respuesta)
                    else:
                        self.assertFalse(ok, respuesta)
                        self.assertIn(esperado[1] or "la imagen es demasiado grande",
                                      base64.b64decode(respuesta["cuerpo"]).decode(), respuesta)
                    # The engine goes on serving.
                    n += 1
                    self.assertEqual(p.llamar(n, "info_documento", id=documento)["ok"]["page_count"], 1)
        # What was written from the files that broke the writers reads as a
        # sound PDF to a tool we did not write.
        escritos = [e for patron in ("salida-longitud*.pdf", "salida-ciclo*.pdf") for e in self.carpeta.glob(patron)]
        self.assertEqual(len(escritos), 17)
        for escrito in sorted(escritos):
            comprobado = subprocess.run(["qpdf", "--check", str(escrito)], capture_output=True, text=True)
            self.assertIn(comprobado.returncode, (0, 3), (escrito.name, comprobado.stdout, comprobado.stderr))
        self.assertEqual(p.terminar(), 0)


def paginas_sueltas(n, por_nodo=1000):
    """`n` empty pages under nodes of `por_nodo` kids, packed in object streams."""
    pdf = Pdf()
    raiz, arbol = pdf.reservar(), pdf.reservar()
    nodos = []
    for inicio in range(0, n, por_nodo):
        nodo = pdf.reservar()
        cuantas = min(por_nodo, n - inicio)
        primera = len(pdf.cuerpos) + 1
        pdf.cuerpos.extend([b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] >>" % nodo] * cuantas)
        pdf.poner(nodo, b"<< /Type /Pages /Parent %d 0 R /Count %d /Kids [%s] >>" % (
            arbol, cuantas, b" ".join(b"%d 0 R" % k for k in range(primera, primera + cuantas))))
        nodos.append(nodo)
    pdf.poner(arbol, "<< /Type /Pages /Count %d /Kids [%s] >>" % (n, " ".join("%d 0 R" % k for k in nodos)))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    return pdf.bytes_compactos(raiz)


class Pasos(unittest.TestCase):
    """Requests over every page of a long document go in steps: the engine
    serves other requests between them, and the request started last on a
    document, or closing it, ends the one under way."""

    def test_una_busqueda_larga_deja_libre_el_motor_y_se_cancela(self):
        with tempfile.TemporaryDirectory() as tmp:
            largo = pathlib.Path(tmp, "largo.pdf")
            largo.write_bytes(paginas_sueltas(200_000))
            p = Puente(datos=tmp)
            grande = p.llamar(1, "abrir_documento", ruta=str(largo))["ok"]["id"]
            chico = p.llamar(2, "abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"]
            paginas = p.llamar(3, "info_documento", id=chico)["ok"]["page_count"]
            p.enviar(id=30, nombre="buscar", args={"id": grande, "texto": "Hola"})
            p.enviar(id=4, nombre="lugares_firma", args={"id": grande, "desde": 0, "hasta": 200_000})
            # While both go on, a page of the other document is drawn.
            p.enviar(id=5, url="qelpdf://localhost/pagina/%d/0?escala=1.00" % chico)
            self.assertEqual(p.leer(5)["estado"], 200)
            self.assertEqual(p.llamar(6, "info_documento", id=chico)["ok"]["page_count"], paginas)
            self.assertNotIn(30, p.llegadas)
            self.assertNotIn(4, p.llegadas)
            # Another search on the document ends the first; closing it ends the rest.
            p.enviar(id=7, nombre="buscar", args={"id": grande, "texto": "Adiós"})
            self.assertEqual(p.leer(30)["err"], {"tipo": "Cancelado"})
            self.assertIn("ok", p.llamar(8, "cerrar_documento", id=grande))
            self.assertEqual(p.leer(7)["err"], {"tipo": "NoSuchDoc"})
            self.assertEqual(p.leer(4)["err"], {"tipo": "NoSuchDoc"})
            self.assertEqual(p.llamar(9, "info_documento", id=chico)["ok"]["page_count"], paginas)
            self.assertEqual(p.terminar(), 0)


def separar_en(carpeta, base, veces):
    """Two parts from the bridge's own small document into `carpeta`,
    `veces` times over; the paths it reports."""
    p = Puente(datos=str(carpeta))
    assert p.llamar(1, "abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"] == 1
    rutas = []
    for i in range(veces):
        r = p.llamar(10 + i, "separar", grupos=[[{"doc": 1, "page": 0, "rotacion": 0}],
                                               [{"doc": 1, "page": 1, "rotacion": 0}]],
                     carpeta=str(carpeta), base=base)["ok"]
        assert r["error"] is None, r
        rutas += r["rutas"]
    p.terminar()
    return rutas


class Concurrentes(unittest.TestCase):
    """Splits into one folder with one base name never share a file: each part
    lands under a name nobody else wrote, from threads of one program or from
    two programs."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.carpeta = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def comprobar(self, rutas, total):
        self.assertEqual(len(rutas), total)
        self.assertEqual(len(set(rutas)), total, rutas)
        escritos = sorted(self.carpeta.glob("informe-parte-*.pdf"))
        self.assertEqual(sorted(map(str, escritos)), sorted(rutas))
        self.assertEqual([e for e in self.carpeta.iterdir() if e.name.startswith(".")], [])

    def test_dos_hilos_de_un_programa(self):
        p = Puente(datos=str(self.carpeta))
        self.assertEqual(p.llamar(1, "abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"], 1)
        grupos = [[{"doc": 1, "page": 0, "rotacion": 0}], [{"doc": 1, "page": 1, "rotacion": 0}]]
        for i in range(10, 30):
            p.enviar(id=i, nombre="separar", args={"grupos": grupos, "carpeta": str(self.carpeta),
                                                  "base": "informe"})
        rutas = []
        for i in range(10, 30):
            r = p.leer(i)["ok"]
            self.assertIsNone(r["error"])
            rutas += r["rutas"]
        self.assertEqual(p.terminar(), 0)
        self.comprobar(rutas, 40)

    def test_dos_programas(self):
        resultados = {}
        hilos = [threading.Thread(target=lambda k=k: resultados.update({k: separar_en(self.carpeta, "informe", 8)}))
                 for k in range(2)]
        for h in hilos:
            h.start()
        for h in hilos:
            h.join()
        self.comprobar(resultados[0] + resultados[1], 32)

    def test_un_nombre_tomado_por_otro_programa_no_se_pisa(self):
        """A file another program put under a part's name, also a dangling
        link, is left as it was: the part takes the next free name."""
        (self.carpeta / "informe-parte-1.pdf").write_bytes(b"de otro")
        (self.carpeta / "informe-parte-1 (2).pdf").symlink_to(self.carpeta / "no-existe")
        rutas = separar_en(self.carpeta, "informe", 1)
        self.assertEqual([pathlib.Path(r).name for r in rutas], ["informe-parte-1 (3).pdf", "informe-parte-2.pdf"])
        self.assertEqual((self.carpeta / "informe-parte-1.pdf").read_bytes(), b"de otro")
        self.assertTrue((self.carpeta / "informe-parte-1 (2).pdf").is_symlink())


class Nombres(unittest.TestCase):
    def test_una_base_que_sale_de_su_carpeta_se_rechaza(self):
        with tempfile.TemporaryDirectory() as tmp:
            carpeta = pathlib.Path(tmp, "dentro")
            carpeta.mkdir()
            p = Puente(datos=tmp)
            self.assertEqual(p.llamar(1, "abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"], 1)
            n = 10
            for base in ["../../fuera", "a/b", ".", "..", "/tmp/x", ""]:
                n += 1
                separar = p.llamar(n, "separar", grupos=[[{"doc": 1, "page": 0, "rotacion": 0}]],
                                   carpeta=str(carpeta), base=base)
                esperado = "a non-empty file name" if base == "" else "a file name without folders"
                self.assertEqual(separar["err"], "invalid args `base` for command `separar`: invalid value: "
                                 "string %s, expected %s" % (json.dumps(base), esperado))
                n += 1
                imagenes = p.llamar(n, "convertir_a_imagenes", id=1, avance={"__canal": n},
                                    opciones={"formato": "png", "ppp": 36, "paginas": [0], "carpeta": str(carpeta),
                                              "base": base})
                self.assertTrue(imagenes["err"].startswith(
                    "invalid args `opciones` for command `convertir_a_imagenes`: invalid value"), imagenes)
            self.assertEqual(sorted(os.listdir(tmp)), ["dentro"])
            self.assertEqual(os.listdir(carpeta), [])
            self.assertEqual(p.terminar(), 0)

    def test_un_valor_enorme_se_cita_cortado(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = Puente(datos=tmp)
            error = p.llamar(1, "info_documento", id="x" * 1_000_000)["err"]
            self.assertEqual(error, "invalid args `id` for command `info_documento`: invalid type: string \"" +
                             "x" * 200 + "\u2026\", expected u64")
            self.assertEqual(p.llamar(2, "y" * 1_000_000)["err"], "command " + "y" * 200 + "\u2026 not found")
            self.assertEqual(p.terminar(), 0)


class Permisos(unittest.TestCase):
    """What the program keeps for a person is theirs alone: the data folder
    0700 and its files 0600, also when an older version left them open."""

    def test_la_carpeta_de_datos_y_sus_archivos_son_privados(self):
        with tempfile.TemporaryDirectory() as tmp:
            datos = pathlib.Path(tmp, "QEL PDF")
            datos.mkdir(mode=0o755)
            os.chmod(datos, 0o755)
            (datos / "firmas").mkdir(mode=0o755)
            os.chmod(datos / "firmas", 0o755)
            (datos / "ajustes-firma.json").write_text('{"tsa": "", "ltv": false, "pkcs11": ""}')
            os.chmod(datos / "ajustes-firma.json", 0o644)
            imagen = pathlib.Path(tmp, "firma.png")
            imagen.write_bytes(png(40, 20))
            p = Puente(datos=tmp)
            self.assertIn("ok", p.llamar(1, "firma_guardar_ajustes", nuevos={
                "tsa": "https://tsa.example/", "ltv": False, "pkcs11": ""}))
            self.assertIn("ok", p.llamar(2, "firmas_importar", ruta=str(imagen), nombre="A", quitarFondo=False))
            # A control character has no place in an address, and nothing is stored.
            for n, tsa in enumerate(["https://tsa.example/\u0000x", "https://tsa.example/\nHost: x",
                                     "https://tsa.example/\u0085x"], start=3):
                self.assertIn("err", p.llamar(n, "firma_guardar_ajustes", nuevos={
                    "tsa": tsa, "ltv": False, "pkcs11": ""}))
            self.assertEqual(p.llamar(9, "firma_ajustes")["ok"]["tsa"], "https://tsa.example/")
            self.assertEqual(p.terminar(), 0)
            modos = {str(r.relative_to(tmp)): stat.S_IMODE(r.stat().st_mode) for r in datos.rglob("*")}
            modos["QEL PDF"] = stat.S_IMODE(datos.stat().st_mode)
            for ruta, modo in modos.items():
                carpeta = pathlib.Path(tmp, ruta).is_dir()
                self.assertEqual(modo, 0o700 if carpeta else 0o600, (ruta, oct(modo)))
            nombres = [pathlib.Path(r).name for r in modos]
            self.assertIn("ajustes-firma.json", nombres)
            self.assertIn("biblioteca.json", nombres)
            self.assertTrue(any(n.endswith(".png") for n in nombres), nombres)

    def test_los_restos_de_procesos_que_ya_no_estan_se_barren_al_empezar(self):
        with tempfile.TemporaryDirectory() as tmp:
            temporal = pathlib.Path(tmp, "tmp")
            temporal.mkdir()
            # A process id that no process has: beyond the system's maximum.
            muerto = int(pathlib.Path("/proc/sys/kernel/pid_max").read_text()) + 1
            restos = ["qel-pdf-heic-%d-1" % muerto, "qel-pdf-lo-%d-2" % muerto, "qel-pdf-deb-%d-3" % muerto]
            for r in restos:
                (temporal / r).mkdir()
                (temporal / r / "imagen.jpg").write_bytes(b"x")
            (temporal / ("qel-pdf-imprimir-%d-abc123.pdf" % muerto)).write_bytes(b"%PDF")
            vivos = ["qel-pdf-heic-%d-1" % os.getpid(), "qel-pdf-otra-%d-1" % muerto, "ajeno"]
            for v in vivos:
                (temporal / v).mkdir()
            p = Puente(datos=tmp, env=dict(os.environ, TMPDIR=str(temporal)))
            self.assertEqual(p.llamar(1, "plataforma")["ok"], "linux")
            self.assertEqual(p.terminar(), 0)
            self.assertEqual(sorted(os.listdir(temporal)), sorted(vivos))


# ---------------------------------------------------------------------------
# Damaged annotations, caps, loops, echoes, names and leftovers: each row
# gets its answer within a generous bound (the sanitizer build is slow), and
# an ordinary request is answered right after it. The answer, time and peak
# memory of each row are printed at the end.

MEDIDAS = []


class Medido(Puente):
    """A bridge whose rows are timed and whose peak memory is read per row
    (the kernel's high-water mark, reset before each one)."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.n = 0

    def pedir(self, orden, **args):
        self.n += 1
        return self.llamar(self.n, orden, **args)

    def fila(self, fila, limite, orden, **args):
        """The reply to one request, with its time and peak RSS noted; the
        engine must answer an ordinary request right after."""
        limite = self.limite(limite)
        estado = "/proc/%d/" % self.proceso.pid
        with open(estado + "clear_refs", "w") as f:
            f.write("5")
        inicio = time.monotonic()
        if orden.startswith("qelpdf://"):
            self.n += 1
            self.enviar(id=self.n, url=orden)
            r = self.leer(self.n)
            r = {"ok": r} if r["estado"] == 200 else {"err": {"tipo": "HTTP %d" % r["estado"],
                                                               "detalle": base64.b64decode(r["cuerpo"]).decode()}}
        else:
            r = self.pedir(orden, **args)
        segundos = time.monotonic() - inicio
        with open(estado + "status") as f:
            pico = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
        respuesta = "ok" if "ok" in r else (r["err"].get("tipo") if isinstance(r["err"], dict) else "argumento")
        MEDIDAS.append((fila, respuesta, segundos, pico / 1024))
        assert segundos < limite, (fila, segundos)
        assert self.pedir("plataforma")["ok"] == "linux", fila
        return r


ANOTACIONES = {
    "numero": "/Annots 5",
    "nombre": "/Annots /Nada",
    "cadena": "/Annots (x)",
    "diccionario": "/Annots << /Type /Annot >>",
    "referencia": "/Annots %(dic)d 0 R",
}


def anotaciones_rotas(valor, firmado=False, nombre="Campo", razon="Revisado"):
    """One page whose /Annots is `valor`; `firmado`: a signature field with a
    value in the form, so that hand signatures go as annotations."""
    pdf = Pdf()
    dic = pdf.agregar("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>")
    raiz, pagina = una_pagina(pdf, valor % {"dic": dic})
    if firmado:
        v = pdf.agregar("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10]"
                        " /Contents <00> /Name %s /Reason %s >>" % (texto_pdf(nombre), texto_pdf(razon)))
        campo = pdf.agregar("<< /FT /Sig /T %s /V %d 0 R /Rect [0 0 0 0] /P %d 0 R >>"
                            % (texto_pdf(nombre), v, pagina))
        pdf.poner(raiz, pdf.cuerpos[raiz - 1].replace(b">>", b" /AcroForm << /Fields [%d 0 R] /SigFlags 3 >> >>" % campo))
    return pdf.bytes(raiz)


def texto_pdf(texto):
    """A PDF text string in UTF-16BE with its mark."""
    return "<FEFF%s>" % texto.encode("utf-16-be").hex().upper()


def indice_en_bucle(titulo="A"):
    """An outline whose second entry's /Next leads back to the first."""
    pdf = Pdf()
    raiz, pagina = una_pagina(pdf)
    a, b, o = pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(o, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count 2 >>" % (a, b))
    pdf.poner(a, "<< /Title %s /Parent %d 0 R /Next %d 0 R /Dest [%d 0 R /Fit] >>" % (texto_pdf(titulo), o, b, pagina))
    pdf.poner(b, "<< /Title (B) /Parent %d 0 R /Next %d 0 R /Prev %d 0 R /Dest [%d 0 R /Fit] >>" % (o, a, a, pagina))
    pdf.poner(raiz, pdf.cuerpos[raiz - 1].replace(b">>", b" /Outlines %d 0 R >>" % o))
    return pdf.bytes(raiz)


def imagen_de_int_max():
    """An image that declares 2^31 - 1 pixels a side and holds four bytes."""
    pdf = Pdf()
    imagen = pdf.agregar(b"<< /Type /XObject /Subtype /Image /Width 2147483647 /Height 2147483647 /ColorSpace"
                         b" /DeviceGray /BitsPerComponent 8 /Length 4 >>\nstream\n\x80\x80\x80\x80\nendstream")
    contenido = pdf.flujo("", "q 200 0 0 200 0 0 cm /I Do Q BT /F 12 Tf 20 100 Td (Hola) Tj ET")
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /I %d 0 R >> /Font <<" % imagen))
    return pdf.bytes(raiz)


def varias_paginas(n):
    """`n` pages with a line of text each."""
    pdf = Pdf()
    raiz, arbol = pdf.reservar(), pdf.reservar()
    fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    hijos = []
    for i in range(n):
        contenido = pdf.flujo("", "BT /F 12 Tf 20 100 Td (Pagina %d) Tj ET" % i)
        hijos.append(pdf.agregar("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                                 " /Resources << /Font << /F %d 0 R >> >> >>" % (arbol, contenido, fuente)))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    pdf.poner(arbol, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % h for h in hijos), n))
    return pdf.bytes(raiz)


def firma_en_la_ultima_de(n, con_p=True):
    """`n` pages under one /Pages node; the last one lists a signature widget
    that no form names, as pdfsig writes it when the form is inline, with or
    without the /P that names its page."""
    pdf = Pdf()
    raiz, arbol = pdf.reservar(), pdf.reservar()
    valor = pdf.agregar("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0]"
                        " /Contents <00> >>")
    widget = pdf.reservar()
    primera = len(pdf.cuerpos) + 1
    pdf.cuerpos.extend([b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] >>" % arbol] * (n - 1))
    ultima = pdf.agregar("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Annots [%d 0 R] >>" % (arbol, widget))
    pagina = " /P %d 0 R" % ultima if con_p else ""
    pdf.poner(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Firma) /Rect [0 0 0 0]%s /V %d 0 R >>"
              % (pagina, valor))
    pdf.poner(arbol, "<< /Type /Pages /Count %d /Kids [%s] >>" % (
        n, " ".join("%d 0 R" % k for k in range(primera, primera + n))))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    return pdf.bytes_compactos(raiz)


def imagen_dibujada(ancho, alto, matriz):
    """One RGB image declaring `ancho` x `alto` pixels from four bytes of
    data (MuPDF pads what is missing), drawn through `matriz`."""
    pdf = Pdf()
    imagen = pdf.agregar(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB"
                         b" /BitsPerComponent 8 /Length 4 >>\nstream\n\x80\x80\x80\x80\nendstream" % (ancho, alto))
    contenido = pdf.flujo("", "q %s cm /I Do Q BT /F 12 Tf 20 100 Td (Hola) Tj ET" % matriz)
    raiz, pagina = una_pagina(pdf, contenido=contenido)
    pdf.poner(pagina, pdf.cuerpos[pagina - 1].replace(b"/Font <<", b"/XObject << /I %d 0 R >> /Font <<" % imagen))
    return pdf.bytes(raiz)


# Images whose matrix covers a line of pixels or none, and huge images drawn
# small: (file, width, height, matrix, what every drawing request answers).
IMAGENES_DEGENERADAS = [
    ("fina", 20_000, 20_000, "1e-5 0 0 1e5 0 0", None),
    ("ancha", 20_000, 20_000, "1e5 0 0 1e-5 0 0", None),
    ("casi singular", 20_000, 20_000, "1e5 1e5 1e5 1.00001e5 0 0", None),
    ("nula", 20_000, 20_000, "0 0 0 0 10 10", None),
    ("65536 en 10 pt", 65_536, 65_536, "10 0 0 10 0 0", None),
    ("65536 fina", 65_536, 65_536, "1e-5 0 0 10 0 0", None),
    ("100000 en 10 pt", 100_000, 100_000, "10 0 0 10 0 0", ("Corrupt", "image is too wide")),
]

def campos(n, paginas):
    """`n` text fields spread over `paginas` pages, each a widget with an
    appearance (one stream for all), packed in object streams."""
    pdf = Pdf()
    raiz, arbol = pdf.reservar(), pdf.reservar()
    apariencia = pdf.flujo(" /Type /XObject /Subtype /Form /BBox [0 0 20 10]", "0 0 1 rg 0 0 20 10 re f")
    fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    hojas, todos = [], []
    for k in range(paginas):
        pagina = pdf.reservar()
        contenido = pdf.flujo("", "BT /F 12 Tf 20 700 Td (Hola %d) Tj ET" % k)
        propios = [pdf.agregar("<< /Type /Annot /Subtype /Widget /FT /Tx /T (c%d) /Rect [%d %d %d %d] /F 4"
                               " /AP << /N %d 0 R >> /P %d 0 R >>" % (len(todos) + i, i % 25 * 24, i // 25 % 60 * 11,
                                                                     i % 25 * 24 + 20, i // 25 % 60 * 11 + 10,
                                                                     apariencia, pagina))
                   for i in range(n // paginas)]
        pdf.poner(pagina, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources"
                  " << /Font << /F %d 0 R >> >> /Annots [%s] >>"
                  % (arbol, contenido, fuente, " ".join("%d 0 R" % w for w in propios)))
        hojas.append(pagina)
        todos += propios
    pdf.poner(arbol, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % h for h in hojas), paginas))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R /AcroForm << /Fields [%s] >> >>"
              % (arbol, " ".join("%d 0 R" % w for w in todos)))
    return pdf.bytes_compactos(raiz)


def arbol_repetido(veces, por_nodo=1000):
    """One page listed `veces` times by a page tree of nodes of `por_nodo`."""
    pdf = Pdf()
    raiz, arbol = pdf.reservar(), pdf.reservar()
    contenido = pdf.flujo("", "BT /F 12 Tf 20 100 Td (Hola) Tj ET")
    pagina = pdf.reservar()
    nodos = []
    for inicio in range(0, veces, por_nodo):
        cuantas = min(por_nodo, veces - inicio)
        nodos.append(pdf.agregar("<< /Type /Pages /Parent %d 0 R /Count %d /Kids [%s] >>"
                                 % (arbol, cuantas, " ".join(["%d 0 R" % pagina] * cuantas))))
    pdf.poner(pagina, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R /Resources << /Font"
              " << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>" % (nodos[0], contenido))
    pdf.poner(arbol, "<< /Type /Pages /Count %d /Kids [%s] >>" % (veces, " ".join("%d 0 R" % k for k in nodos)))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    return pdf.bytes(raiz)


def indice_plano(n):
    """One page whose outline holds `n` entries on one level, each linked to
    the one before and the next, packed in object streams (1 MB)."""
    pdf = Pdf()
    raiz, arbol, hoja, indice = pdf.reservar(), pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(arbol, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % hoja)
    pdf.poner(hoja, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] >>" % arbol)
    primera = len(pdf.cuerpos) + 1
    for i in range(n):
        num = primera + i
        antes = b" /Prev %d 0 R" % (num - 1) if i else b""
        despues = b" /Next %d 0 R" % (num + 1) if i + 1 < n else b""
        pdf.cuerpos.append(b"<< /Title (E%d) /Parent %d 0 R /Dest [%d 0 R /Fit]%s%s >>" % (i, indice, hoja, antes,
                                                                                          despues))
    pdf.poner(indice, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (primera, primera + n - 1, n))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R >>" % (arbol, indice))
    return pdf.bytes_compactos(raiz)


RECTANGULO = {"tipo": "rectangulo", "pagina": 0, "rect": [10, 10, 50, 50], "color": [255, 0, 0], "grosor": 2,
              "opacidad": 1}
MARCAR = {"marcas": [RECTANGULO]}
TAPAR = {"tapas": [{"pagina": 0, "rect": [0, 0, 200, 200], "color": [0, 0, 0], "borrar": True}]}
U202E = "\u202e"


class Robustez(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.carpeta = pathlib.Path(cls.tmp.name)
        clave, cert = cls.carpeta / "clave.pem", cls.carpeta / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", str(clave), "-out", str(cert), "-days", "30", "-subj", "/CN=Prueba"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(clave), "-in", str(cert), "-out",
                        str(cls.carpeta / "firmante.p12"), "-passout", "pass:clave"], check=True, capture_output=True)
        (cls.carpeta / "firma.png").write_bytes(png(40, 20))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def puente(self, datos=None):
        p = Medido(datos=str(datos or self.carpeta))
        self.addCleanup(lambda: p.terminar() if p.proceso.poll() is None else None)
        return p

    def abrir(self, p, nombre, datos):
        (self.carpeta / nombre).write_bytes(datos)
        return p.pedir("abrir_documento", ruta=str(self.carpeta / nombre))["ok"]["id"]

    def test_anotaciones_que_no_son_una_lista(self):
        """Each command that adds to or takes from a page's /Annots, on each
        kind of /Annots that is not an array: marks, a removing cover, a hand
        signature on a signed document (stamped as annotations) and a digital
        signature all succeed, and what they write is sound to qpdf."""
        p = self.puente()
        firma = p.pedir("firmas_importar", ruta=str(self.carpeta / "firma.png"), nombre="F", quitarFondo=False)
        origen = {"tipo": "p12", "ruta": str(self.carpeta / "firmante.p12"), "contrasena": "clave"}
        for clase, valor in ANOTACIONES.items():
            doc = self.abrir(p, clase + ".pdf", anotaciones_rotas(valor))
            firmado = self.abrir(p, clase + "-firmado.pdf", anotaciones_rotas(valor, firmado=True))
            salida = str(self.carpeta / ("salida-" + clase))
            filas = [
                ("marcas", "editar", dict(id=doc, ediciones=MARCAR, destino=salida + "-m.pdf")),
                ("tapa que borra", "editar", dict(id=doc, ediciones=TAPAR, destino=salida + "-t.pdf")),
                ("firma a mano", "firmar", dict(id=firmado, destino=salida + "-f.pdf", textos=[], estampas=[
                    {"pagina": 0, "rect": [10, 10, 90, 50], "firma": firma["ok"]["id"], "rotacion": 0}])),
                ("firma digital", "firmar_digital", dict(id=doc, origen=origen, campo=None, destino=salida + "-d.pdf",
                                                         apariencia={"pagina": 0, "rect": [40, 40, 140, 80],
                                                                     "firma": None, "lineas": ["Prueba"]})),
            ]
            for fila, orden, args in filas:
                with self.subTest(annots=clase, fila=fila):
                    r = p.fila("/Annots %s: %s" % (clase, fila), 60, orden, **args)
                    self.assertIn("ok", r)
                    comprobado = subprocess.run(["qpdf", "--check", args["destino"]], capture_output=True, text=True)
                    self.assertIn(comprobado.returncode, (0, 3), (comprobado.stdout, comprobado.stderr))

    def test_lote_de_marcas_en_el_tope_y_pasado(self):
        p = self.puente()
        doc = self.abrir(p, "marcas.pdf", anotaciones_rotas("/Annots []"))
        r = p.fila("10,000 marks (the cap)", 120, "editar", id=doc, ediciones={"marcas": [RECTANGULO] * 10_000},
                   destino=str(self.carpeta / "marcas-tope.pdf"))
        self.assertIn("ok", r)
        r = p.fila("10,001 marks", 60, "editar", id=doc, ediciones={"marcas": [RECTANGULO] * 10_001},
                   destino=str(self.carpeta / "marcas-pasado.pdf"))
        self.assertEqual(r["err"], "invalid args `ediciones` for command `editar`: invalid length 10001, expected "
                                   "at most 10000 edits in a batch")
        self.assertFalse((self.carpeta / "marcas-pasado.pdf").exists())

    def test_estructuras_danadas_son_corrupt(self):
        p = self.puente()
        doc = self.abrir(p, "bucle.pdf", indice_en_bucle())
        r = p.fila("outline /Next loop", 30, "indice", id=doc)
        self.assertEqual(r["err"]["tipo"], "Corrupt", r)
        self.assertIn("Cycle detected in outlines", r["err"]["detalle"])
        doc = self.abrir(p, "int_max.pdf", imagen_de_int_max())
        r = p.fila("image of INT_MAX size", 30, "bloques_texto", id=doc, pagina=0)
        self.assertEqual(r["err"]["tipo"], "Corrupt", r)
        self.assertIn("image is too wide", r["err"]["detalle"])

    def test_un_nodo_de_40000_paginas_se_describe_de_una_pasada(self):
        """40,000 pages as the kids of one /Pages node, as many producers
        write them, the last listing a signature widget that no form names:
        describing the document and reading its signatures find each page
        through the page map, never by walking the node's kids from the first
        one for every page, which takes minutes."""
        p = self.puente()
        for con_p, como in ((True, "with /P"), (False, "without /P")):
            plano = self.carpeta / ("plano-%s.pdf" % con_p)
            plano.write_bytes(firma_en_la_ultima_de(40_000, con_p))
            r = p.fila("40,000 pages under one node, widget " + como, 30, "abrir_documento", ruta=str(plano))
            self.assertEqual(p.pedir("info_documento", id=r["ok"]["id"])["ok"]["page_count"], 40_000)
            firmas = p.fila("40,000 pages under one node: signatures, widget " + como, 15, "verificar_firmas",
                            id=r["ok"]["id"])
            self.assertEqual(len(firmas["ok"]), 1, firmas)

    def test_imagenes_con_matriz_degenerada(self):
        """Every request that draws, reads or covers the page answers within
        seconds and a few hundred megabytes: the image is decoded at the size
        it covers (before, 1.5 GB and 15 s for each draw of a 20,000-pixel
        image squeezed to a line)."""
        p = self.puente()
        for clase, ancho, alto, matriz, esperado in IMAGENES_DEGENERADAS:
            doc = self.abrir(p, "imagen-%s.pdf" % clase, imagen_dibujada(ancho, alto, matriz))
            salida = str(self.carpeta / ("imagen-" + clase.replace(" ", "-")))
            filas = [
                ("page", "qelpdf://localhost/pagina/%d/0?escala=1.00" % doc, {}),
                ("thumbnail", "qelpdf://localhost/pagina/%d/0?escala=0.20" % doc, {}),
                ("text blocks", "bloques_texto", dict(id=doc, pagina=0)),
                ("export to images", "convertir_a_imagenes", dict(id=doc, avance={"__canal": 1}, opciones={
                    "formato": "png", "ppp": 150, "paginas": [0], "carpeta": str(self.carpeta), "base": "im"})),
                ("export to Word", "convertir_a_word", dict(id=doc, destino=salida + ".docx", avance={"__canal": 1})),
                ("cover", "editar", dict(id=doc, ediciones=TAPAR, destino=salida + "-t.pdf")),
            ]
            for fila, orden, args in filas:
                with self.subTest(imagen=clase, fila=fila):
                    r = p.fila("image %s %s: %s" % (ancho, matriz, fila), 30, orden, **args)
                    self.assertLess(MEDIDAS[-1][3], 800, "peak MiB")
                    if esperado is None:
                        self.assertIn("ok", r)
                        continue
                    # An export carries the engine's error inside its own;
                    # a page image says it in its body.
                    error = r["err"]["detalle"] if r["err"]["tipo"] == "Motor" else r["err"]
                    if not orden.startswith("qelpdf://"):
                        self.assertEqual(error["tipo"], esperado[0], r)
                    self.assertIn(esperado[1], error["detalle"], r)

    def test_una_bomba_de_imagen_no_retiene_otro_documento(self):
        """The page image of each image bomb is asked for, and at once the
        description of another open document: both answer within the bound,
        the page too large to draw where its decoder would make more than a
        job's memory, drawn where it gives rows as it goes (before, the JBIG2
        page took 97 s and 2.5 GB, and the other document waited for it)."""
        p = self.puente()
        pdf = Pdf()
        raiz, _ = una_pagina(pdf)
        otro = self.abrir(p, "otro.pdf", pdf.bytes(raiz))
        for formato in BOMBAS_DE_IMAGEN:
            with self.subTest(formato=formato):
                doc = self.abrir(p, "bomba-%s.pdf" % formato, imagen_bomba(formato))
                limite = p.limite(LIMITE_S)
                with open("/proc/%d/clear_refs" % p.proceso.pid, "w") as f:
                    f.write("5")
                inicio = time.monotonic()
                p.enviar(id="bomba", url="qelpdf://localhost/pagina/%d/0?escala=1.00" % doc)
                info = p.llamar("otro", "info_documento", id=otro)
                segundos = time.monotonic() - inicio
                pagina = p.leer("bomba")
                with open("/proc/%d/status" % p.proceso.pid) as f:
                    pico = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
                MEDIDAS.append(("%s bomb page, then another document" % formato,
                                "HTTP %d" % pagina["estado"], segundos, pico / 1024))
                self.assertEqual(info["ok"]["page_count"], 1, info)
                self.assertLess(segundos, limite)
                if formato in ("ccitt", "dct"):
                    self.assertEqual(pagina["estado"], 200, pagina)
                else:
                    self.assertEqual(base64.b64decode(pagina["cuerpo"]).decode(), "la imagen es demasiado grande")

    def test_doscientos_mil_campos(self):
        """A form of 200,000 fields on 1,000 pages: opening, a thumbnail and a
        part of one page answer within seconds, and the part copies the 200
        fields of its page, not the form (before, every field was copied and
        then pruned: 4 s and 500 MB more). The text export, slow under the
        sanitizers, is measured by bench/hostiles.py."""
        p = self.puente()
        (self.carpeta / "campos.pdf").write_bytes(campos(200_000, 1000))
        r = p.fila("200,000 fields: open", 60, "abrir_documento", ruta=str(self.carpeta / "campos.pdf"))
        doc = r["ok"]["id"]
        pico_al_abrir = MEDIDAS[-1][3]
        r = p.fila("200,000 fields: first thumbnail", 30, "qelpdf://localhost/pagina/%d/0?escala=0.20" % doc)
        self.assertIn("ok", r)
        parte = self.carpeta / "campos-parte"
        parte.mkdir()
        r = p.fila("200,000 fields: split off page 1", 30, "separar", carpeta=str(parte), base="c",
                   grupos=[[{"doc": doc, "page": 0, "rotacion": 0}]])
        self.assertIsNone(r["ok"]["error"], r)
        # Peak against peak: what the bridge holds resident between requests
        # drops when a busy machine pages out the document's cold memory, and
        # the split brings it back in, so the resident size before the split
        # is no baseline.
        self.assertLess(MEDIDAS[-1][3] - pico_al_abrir, 150, "MiB over the peak of opening")
        forma = subprocess.run(["qpdf", "--json", "--json-key=acroform", r["ok"]["rutas"][0]], capture_output=True,
                               text=True, check=True)
        self.assertEqual(len(json.loads(forma.stdout)["acroform"]["fields"]), 200)

    def test_documentos_largos_y_planos(self):
        """Documents long and flat, as producers write them, are written
        whole. A flat outline of 60,000 entries: MuPDF's writer follows its
        /Next links one call deeper per entry, and a count of levels refused
        it where the engine's stack holds it (hand signing, a mark and
        composing answered Corrupt, "nests objects more than 50000 levels").
        150,000 image-free pages composed into one document: the
        composition's memory was held to a page image's budget and answered
        "the image is too large"."""
        p = self.puente()
        firma = p.pedir("firmas_importar", ruta=str(self.carpeta / "firma.png"), nombre="F", quitarFondo=False)
        doc = self.abrir(p, "indice-plano.pdf", indice_plano(60_000))
        salida = str(self.carpeta / "indice-plano")
        filas = [
            ("compose", "componer", dict(paginas=[{"doc": doc, "page": 0, "rotacion": 0}], destino=salida + "-c.pdf")),
            ("mark", "editar", dict(id=doc, ediciones=MARCAR, destino=salida + "-m.pdf")),
            ("hand signing", "firmar", dict(id=doc, destino=salida + "-f.pdf", textos=[], estampas=[
                {"pagina": 0, "rect": [10, 10, 90, 50], "firma": firma["ok"]["id"], "rotacion": 0}])),
        ]
        for fila, orden, args in filas:
            with self.subTest(fila):
                r = p.fila("flat outline of 60,000 entries: " + fila, 60, orden, **args)
                self.assertIn("ok", r)
                indice = subprocess.run(["mutool", "show", args["destino"], "outline"], capture_output=True,
                                        text=True, check=True)
                self.assertEqual(len(indice.stdout.splitlines()), 60_000)
        largo = self.carpeta / "largo.pdf"
        largo.write_bytes(paginas_sueltas(150_000))
        doc = p.pedir("abrir_documento", ruta=str(largo))["ok"]["id"]
        destino = self.carpeta / "largo-compuesto.pdf"
        r = p.fila("150,000 image-free pages: compose", 120, "componer", destino=str(destino),
                   paginas=[{"doc": doc, "page": i, "rotacion": 0} for i in range(150_000)])
        self.assertIn("ok", r)
        paginas = subprocess.run(["qpdf", "--show-npages", str(destino)], capture_output=True, text=True, check=True)
        self.assertEqual(int(paginas.stdout), 150_000)

    def test_una_ruta_de_modulo_enorme_se_cita_cortada(self):
        p = self.puente()
        ruta = "/" + "m" * 10_000_000
        for orden, args in [("pkcs11_tokens", {}), ("pkcs11_certificados", {"ranura": 0, "pin": "1234"})]:
            r = p.fila("10 MB module path: " + orden, 60, orden, modulo=ruta, **args)
            texto = json.dumps(r["err"], ensure_ascii=False)
            self.assertLess(len(texto), 1000, texto[:300])
            self.assertIn("/" + "m" * 199 + "\u2026", texto)

    def test_nombres_sin_controles_bidi(self):
        """U+202E (and the other embedding, override and isolate controls) in
        a signature's field name, signer name and reason, in an outline title
        and in a name given to the library never reach what is shown."""
        p = self.puente()
        nombre = "Ana " + U202E + "fdp.exe"
        doc = self.abrir(p, "firmado.pdf", anotaciones_rotas("/Annots []", firmado=True, nombre=nombre,
                                                             razon="\u2067Visto\u2069"))
        r = p.fila("U+202E signature names", 30, "verificar_firmas", id=doc)
        [firma] = r["ok"]
        self.assertEqual((firma["campo"], firma["nombre_declarado"]), ("Ana fdp.exe", "Ana fdp.exe"), firma)
        texto = json.dumps(firma, ensure_ascii=False)
        for control in "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069":
            self.assertNotIn(control, texto)
        guardada = p.fila("U+202E library name", 30, "firmas_importar", ruta=str(self.carpeta / "firma.png"),
                          nombre="Mi " + U202E + "firma", quitarFondo=False)
        self.assertEqual(guardada["ok"]["nombre"], "Mi firma")
        self.assertEqual([f["nombre"] for f in p.pedir("firmas_listar")["ok"] if f["id"] == guardada["ok"]["id"]],
                         ["Mi firma"])

    def test_titulos_del_indice_sin_controles_bidi(self):
        p = Medido(datos=str(self.carpeta))
        self.addCleanup(p.terminar)
        pdf = Pdf()
        raiz, pagina = una_pagina(pdf)
        a, o = pdf.reservar(), pdf.reservar()
        pdf.poner(o, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count 1 >>" % (a, a))
        pdf.poner(a, "<< /Title %s /Parent %d 0 R /Dest [%d 0 R /Fit] >>" % (texto_pdf("Cap\u202e1"), o, pagina))
        pdf.poner(raiz, pdf.cuerpos[raiz - 1].replace(b">>", b" /Outlines %d 0 R >>" % o))
        doc = self.abrir(p, "titulo.pdf", pdf.bytes(raiz))
        self.assertEqual(p.pedir("indice", id=doc)["ok"][0]["title"], "Cap1")

    def test_una_exportacion_muerta_no_deja_temporales_al_volver(self):
        """A kill while images are being written leaves their temporaries and
        the note of the write; the next start sweeps both."""
        datos = self.carpeta / "datos-exportar"
        datos.mkdir()
        destino = self.carpeta / "imagenes"
        destino.mkdir()
        p = Medido(datos=str(datos))
        self.addCleanup(p.proceso.stdout.close)
        self.addCleanup(p.proceso.stdin.close)
        doc = self.abrir(p, "paginas.pdf", varias_paginas(40))
        p.enviar(id=99, nombre="convertir_a_imagenes", args={
            "id": doc, "avance": {"__canal": 99}, "opciones": {"formato": "png", "ppp": 150,
                                                               "paginas": list(range(40)), "carpeta": str(destino),
                                                               "base": "pagina"}})
        limite = time.monotonic() + 120
        while not list(destino.glob(".*.tmp")) and time.monotonic() < limite:
            time.sleep(0.01)
        p.proceso.kill()
        p.proceso.wait()
        self.assertTrue(list(destino.glob(".*.tmp")), "the kill came after the export")
        notas = datos / "QEL PDF" / "pendientes"
        self.assertTrue(list(notas.iterdir()), "the write's note is left behind")
        nuevo = Medido(datos=str(datos))
        inicio = time.monotonic()
        self.assertEqual(nuevo.pedir("plataforma")["ok"], "linux")
        MEDIDAS.append(("new start after a kill during an image export", "ok", time.monotonic() - inicio, 0))
        self.assertEqual([e.name for e in destino.iterdir() if e.name.endswith(".tmp")], [])
        self.assertEqual(list(notas.iterdir()), [])
        self.assertEqual(nuevo.terminar(), 0)


def tearDownModule():
    if MEDIDAS:
        print("\n%-48s %-10s %8s %10s" % ("row", "answer", "seconds", "peak MiB"), file=sys.stderr)
        for nombre, respuesta, segundos, pico in MEDIDAS:
            print("%-48s %-10s %8.2f %10.0f" % (nombre, respuesta, segundos, pico), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
