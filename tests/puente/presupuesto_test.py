"""The memory and time each engine job may spend, through the bridge.

Files of a few kilobytes, made here, that make a decoder ask for gigabytes or
loop for minutes wherever MuPDF decodes a stream (an image, a font's
/ToUnicode, a CMap, an embedded font, a sampled function, a shading, a soft
mask's group), each asked for its page image, its text blocks, a search and a
removing cover: every request answers within the bound, the bridge's memory
stays under the budget and a margin, the answer is a result or ImagenGrande
(too large to draw), and another open document is answered right after. And
sound large scans (a page of A0 at 300 dpi in JPEG 2000, one at 600 dpi in
JBIG2), drawn as mutool draws them and searched."""

import base64
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import hostiles_test as h  # noqa: E402  (takes the bridge's path from the command line)
from hostiles_test import Pdf  # noqa: E402

# The budget of a job (qel-pdf-core/include/qel_pdf_core/limites.hpp,
# kMemoriaPorTrabajo), and what the bridge may hold besides: the program
# itself, MuPDF's caches, and under the sanitizers their own allocator's.
PRESUPUESTO_MIB = 1024
MARGEN_MIB = 768

# ---------------------------------------------------------------------------
# JBIG2 (T.88): embedded streams of segments of page 1.


def segmento(numero, tipo, datos):
    return struct.pack(">IBBBI", numero, tipo, 0, 1, len(datos)) + datos


def pagina_jbig2(ancho, alto, franjas=0):
    """The page information segment; `franjas`: the striping field."""
    return segmento(0, 48, struct.pack(">IIIIBH", ancho, alto, 0, 0, 0, franjas))


def region_aritmetica(ancho, alto):
    """An immediate generic region, arithmetic coded with template 0 from six
    bytes: jbig2dec decodes every pixel of it, whatever the bytes run out."""
    info = struct.pack(">IIIIB", ancho, alto, 0, 0, 0)
    return segmento(1, 38, info + b"\x00" + bytes([3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE]) +
                    b"\x5a\xa5\x3c\xc3\x00\x00")


def fin_de_pagina():
    return segmento(2, 49, b"")


# A page of 100,000 x 100,000 pixels, which jbig2dec makes at once: 1.25 GB.
PAGINA_ENORME = pagina_jbig2(100_000, 100_000) + fin_de_pagina()

# ---------------------------------------------------------------------------
# Pages that decode it where no image is expected.

HELVETICA = "/Type /Font /Subtype /Type1 /BaseFont /Helvetica"
TEXTO = "BT /F 12 Tf 20 100 Td (Hola) Tj ET"
DESCRIPTOR = ("/Type /FontDescriptor /FontName /Bomba /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0"
              " /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80")


def pagina(pdf, contenido, recursos):
    raiz, arbol, hoja = pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    pdf.poner(arbol, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % hoja)
    pdf.poner(hoja, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R /Resources << %s >> >>"
              % (arbol, pdf.flujo("", contenido), recursos))
    return pdf.bytes(raiz)


def con_helvetica(pdf, contenido, recursos=""):
    fuente = pdf.agregar("<< %s >>" % HELVETICA)
    return pagina(pdf, TEXTO + " " + contenido, "/Font << /F %d 0 R >> %s" % (fuente, recursos))


def en_to_unicode():
    pdf = Pdf()
    mapa = pdf.flujo(" /Filter /JBIG2Decode", PAGINA_ENORME)
    fuente = pdf.agregar("<< %s /ToUnicode %d 0 R >>" % (HELVETICA, mapa))
    return pagina(pdf, TEXTO, "/Font << /F %d 0 R >>" % fuente)


def en_cmap():
    pdf = Pdf()
    cmap = pdf.flujo(" /Type /CMap /CMapName /Bomba /Filter /JBIG2Decode", PAGINA_ENORME)
    cid = pdf.agregar("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bomba /CIDSystemInfo << /Registry (Adobe)"
                      " /Ordering (Identity) /Supplement 0 >> /FontDescriptor << %s >> >>" % DESCRIPTOR)
    fuente = pdf.agregar("<< /Type /Font /Subtype /Type0 /BaseFont /Bomba /Encoding %d 0 R /DescendantFonts [%d 0 R]"
                         " >>" % (cmap, cid))
    return pagina(pdf, "BT /F 12 Tf 20 100 Td <00410042> Tj ET", "/Font << /F %d 0 R >>" % fuente)


def en_fontfile2():
    pdf = Pdf()
    programa = pdf.flujo(" /Filter /JBIG2Decode", PAGINA_ENORME)
    fuente = pdf.agregar("<< /Type /Font /Subtype /TrueType /BaseFont /Bomba /FontDescriptor << %s /FontFile2 %d 0 R"
                         " >> >>" % (DESCRIPTOR, programa))
    return pagina(pdf, TEXTO, "/Font << /F %d 0 R >>" % fuente)


def en_funcion():
    pdf = Pdf()
    funcion = pdf.flujo(" /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8"
                        " /Filter /JBIG2Decode", PAGINA_ENORME)
    sombra = pdf.agregar("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function %d 0 R >>" % funcion)
    return con_helvetica(pdf, "/S sh", "/Shading << /S %d 0 R >>" % sombra)


def en_sombreado():
    pdf = Pdf()
    sombra = pdf.flujo(" /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8"
                       " /BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1] /Filter /JBIG2Decode", PAGINA_ENORME)
    return con_helvetica(pdf, "/S sh", "/Shading << /S %d 0 R >>" % sombra)


def mascara_de(pdf, grupo):
    return con_helvetica(pdf, "q /M gs 0 0 200 200 re f Q",
                         "/ExtGState << /M << /SMask << /S /Luminosity /G %d 0 R >> >> >>" % grupo)


def en_grupo_de_mascara():
    pdf = Pdf()
    grupo = pdf.flujo(" /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency"
                      " /CS /DeviceGray >> /Filter /JBIG2Decode", PAGINA_ENORME)
    return mascara_de(pdf, grupo)


def imagen(pdf, diccionario, datos, ancho=100, alto=100, bpc=1):
    im = pdf.flujo(" /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray"
                   " /BitsPerComponent %d %s" % (ancho, alto, bpc, diccionario), datos)
    return "/XObject << /Im %d 0 R >>" % im


def dibuja_imagen(diccionario, datos, ancho=100, alto=100, bpc=1):
    pdf = Pdf()
    return con_helvetica(pdf, "q 200 0 0 200 0 0 cm /Im Do Q", imagen(pdf, diccionario, datos, ancho, alto, bpc))


def jbig2_luego_flate():
    return dibuja_imagen("/Filter [/JBIG2Decode /FlateDecode]", PAGINA_ENORME, bpc=8)


def alto_desconocido(franjas):
    """A page of unknown height 300,000 pixels wide: jbig2dec makes it its
    widest stripe tall at once, 1.2 GB; marked as striped or not (then
    jbig2dec takes the widest stripe all the same)."""
    return dibuja_imagen("/Filter /JBIG2Decode", pagina_jbig2(300_000, 0xFFFFFFFF, franjas) +
                         region_aritmetica(300_000, 100) + fin_de_pagina())


def region_larga():
    """A page and a region of 60,000 x 60,000 pixels, 450 MB each, within the
    budget: jbig2dec decodes 3.6 billion pixels from six bytes, minutes."""
    return dibuja_imagen("/Filter /JBIG2Decode", pagina_jbig2(60_000, 60_000) + region_aritmetica(60_000, 60_000) +
                         fin_de_pagina())


def codestream_vacio(lado, niveles=5, bloque=4):
    """A JPEG 2000 codestream of one grey tile of `lado` x `lado` whose
    packets are all empty, in code-blocks of 2^(bloque + 2) pixels a side."""
    def marca(m, cuerpo):
        return struct.pack(">HH", m, len(cuerpo) + 2) + cuerpo
    siz = struct.pack(">HIIIIIIIIH", 0, lado, lado, 0, 0, lado, lado, 0, 0, 1) + b"\x07\x01\x01"
    cod = struct.pack(">BBHBBBBBB", 0, 0, 1, 0, niveles, bloque, bloque, 0, 0)
    qcd = bytes([0x40] * (3 * niveles + 2))
    paquetes = b"\x00" * (niveles + 1)
    sot = struct.pack(">HHHIBB", 0xFF90, 10, 0, 14 + len(paquetes), 0, 1)
    return (b"\xff\x4f" + marca(0xFF51, siz) + marca(0xFF52, cod) + marca(0xFF5C, qcd) + sot + b"\xff\x93" + paquetes
            + b"\xff\xd9")


def jpx_en_grupo_de_mascara():
    """A soft mask's group that draws a JPEG 2000 image of 20,000 x 20,000."""
    pdf = Pdf()
    recursos = imagen(pdf, "/Filter /JPXDecode", codestream_vacio(20_000), 20_000, 20_000, 8)
    grupo = pdf.flujo(" /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency"
                      " /CS /DeviceGray >> /Resources << %s >>" % recursos, "q 200 0 0 200 0 0 cm /Im Do Q")
    return mascara_de(pdf, grupo)


def jpeg_con_un_byte_suelto(lado=46_000):
    """A progressive grey JPEG of `lado` x `lado` with a stray byte before its
    frame header, which libjpeg skips: it keeps 2 bytes a pixel, 4.2 GB."""
    dqt = b"\xff\xdb" + struct.pack(">HB", 67, 0) + b"\x01" * 64
    dht = b"\xff\xc4" + struct.pack(">HB", 20, 0) + bytes([1] + [0] * 15) + b"\x00"
    sof = b"\xff\xc2" + struct.pack(">HBHHB", 11, 8, lado, lado, 1) + b"\x01\x11\x00"
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00\x00\x00\x00"
    datos = b"\xff\xd8" + dqt + dht + b"\x00" + sof + sos + b"\x00" * 16 + b"\xff\xd9"
    return dibuja_imagen("/Filter /DCTDecode", datos, lado, lado, 8)


# (name, file, the answers to its page image, text blocks, search and
# removing cover). ImagenGrande wherever the request decodes the bomb (the
# page image always does, and so does a removing cover, which draws the page
# before it removes anything to check afterwards that nothing outside it
# changed; text reads fonts but not images); "ok" where MuPDF goes on past
# the refused font or stream and nothing of the page is left to read; the
# JPEG 2000 image is drawn at a reduced size, and a cover will not blank part
# of a soft mask that draws images; the JPEG's frame is seen, with its stray
# byte, before any request decodes it; the JBIG2 region within the memory
# takes minutes, and is stopped at the deadline, also in the text blocks,
# which draw the page around the text for its background.
IG, OK, TA = "ImagenGrande", "ok", "TiempoAgotado"
HOSTILES = [
    ("JBIG2 of unknown height, striped", lambda: alto_desconocido(0x8000 | 0x7FFF), (IG, OK, OK, IG)),
    ("JBIG2 of unknown height, not striped", lambda: alto_desconocido(0), (IG, OK, OK, IG)),
    ("JBIG2 region of minutes within the memory", region_larga, (TA, TA, OK, TA)),
    ("JBIG2 under /ToUnicode", en_to_unicode, (IG, OK, OK, IG)),
    ("JBIG2 under a Type0 /Encoding CMap", en_cmap, (IG, OK, OK, IG)),
    ("JBIG2 under /FontFile2", en_fontfile2, (IG, OK, OK, IG)),
    ("JBIG2 under a sampled /Function", en_funcion, (IG, OK, OK, IG)),
    ("JBIG2 under a type-4 shading", en_sombreado, (IG, OK, OK, IG)),
    ("JBIG2 under a soft mask's group", en_grupo_de_mascara, (IG, OK, OK, IG)),
    ("JBIG2 then Flate in an image", jbig2_luego_flate, (IG, OK, OK, IG)),
    ("JPEG 2000 of 20,000 x 20,000 in a soft mask's group", jpx_en_grupo_de_mascara,
     (OK, OK, OK, "FormatoNoAdmitido")),
    ("JPEG with a stray byte before its frame", jpeg_con_un_byte_suelto, (IG, IG, IG, IG)),
]

# The crafted TIFF files of fixtures/fx_tiff.py and the answers of photos to
# PDF, the signature library's import and its preview: the palette image with
# two samples a pixel is read, as libtiff reads it; the Group 4
# page of 10^11 pixels declares more than any page may; the rest hold less
# than they declare, and libtiff says so at once.
FNA, CO = "FormatoNoAdmitido", "Corrupt"
TIFFS_HOSTILES = {
    "paleta_dos_muestras": (OK, OK, OK),
    "mapa_enorme": (FNA, CO, CO),
    "g4_inmenso": (IG, IG, IG),
    "tira_fuera": (FNA, CO, CO),
    "sin_filas_por_tira": (FNA, CO, CO),
    "muestras_sin_fin": (FNA, CO, CO),
    "lzw_roto": (FNA, CO, CO),
    "ycbcr_corto": (FNA, CO, CO),
    "teselas_sin_datos": (FNA, CO, CO),
}

# The requests that read what a page draws, and a cover that removes it.
LECTURAS = {
    "page image": lambda doc, salida: {"url": "qelpdf://localhost/pagina/%d/0?escala=1.00" % doc},
    "text blocks": lambda doc, salida: {"nombre": "bloques_texto", "args": {"id": doc, "pagina": 0}},
    "search": lambda doc, salida: {"nombre": "buscar", "args": {"id": doc, "texto": "Hola"}},
    "removing cover": lambda doc, salida: {"nombre": "editar", "args": {"id": doc, "ediciones": h.TAPAR,
                                                                        "destino": salida}},
}


# ---------------------------------------------------------------------------
# Small, valid pages that cost minutes in loops of MuPDF's that read no
# content: mutool takes as long on each. Each request on them must end by its
# deadline, answer that the page takes too long to draw, and leave the engine
# to the next document.


def comprimido(pdf, diccionario, datos):
    return pdf.flujo(" %s /Filter /FlateDecode" % diccionario, zlib.compress(datos, 9))


def sombreado(pdf, sombra):
    return con_helvetica(pdf, "/S sh", "/Shading << /S %d 0 R >>" % sombra)


def funcion_postscript(operadores):
    """An axial shading whose PostScript function runs `operadores`
    operators each time it is evaluated: MuPDF samples it hundreds of times
    before the shading is drawn."""
    pdf = Pdf()
    funcion = comprimido(pdf, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                         b"{ dup dup " + b"dup pop " * (operadores // 2) + b"}")
    return sombreado(pdf, pdf.agregar("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function %d 0 R"
                                      " >>" % funcion))


MALLA = "/ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1]"


def malla_de_coons(parches=100_000):
    """A Coons patch mesh of `parches` patches, each over the whole page."""
    borde = [(0, 0), (0, 21845), (0, 43690), (0, 65535), (21845, 65535), (43690, 65535), (65535, 65535),
             (65535, 43690), (65535, 21845), (65535, 0), (43690, 0), (21845, 0)]
    parche = b"\x00" + b"".join(struct.pack(">HH", x, y) for x, y in borde) + bytes(range(0, 240, 20))
    pdf = Pdf()
    return sombreado(pdf, comprimido(pdf, "/ShadingType 6 " + MALLA, parche * parches))


def malla_de_triangulos(triangulos=1_000_000):
    """A free-form triangle mesh of `triangulos` triangles in one strip, each
    half the page."""
    def vertice(bandera, x, y, rojo):
        return struct.pack(">BHHBBB", bandera, x, y, rojo, 255 - rojo, 128)
    datos = (vertice(0, 0, 0, 0) + vertice(0, 65535, 0, 255) + vertice(0, 0, 65535, 128) +
             b"".join(vertice(2, 65535 * (i & 1), 65535, i & 255) for i in range(triangulos)))
    pdf = Pdf()
    return sombreado(pdf, comprimido(pdf, "/ShadingType 4 " + MALLA, datos))


def trazos_discontinuos(trazos=500, lado=14_400):
    """`trazos` strokes 200 points wide dashed every half point across a
    page of the largest size a PDF page may have."""
    pdf = Pdf()
    caminos = " ".join("0 %d m %d %d l S" % (i * lado // trazos, lado, lado - i * lado // trazos)
                       for i in range(trazos))
    raiz, arbol, hoja = pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    pdf.poner(arbol, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % hoja)
    pdf.poner(hoja, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R >>"
              % (arbol, lado, lado, pdf.flujo("", "[0.5 0.5] 0 d 200 w " + caminos)))
    return pdf.bytes(raiz)


def patron_de_paso_minimo(paso="0.00001"):
    """A page filled with a tiling pattern whose cell repeats every `paso`
    points: billions of cells."""
    pdf = Pdf()
    patron = pdf.flujo(" /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep %s /YStep %s"
                       " /Resources << >>" % (paso, paso), "0 0 1 1 re f")
    return con_helvetica(pdf, "/Pattern cs /P scn 0 0 200 200 re f", "/Pattern << /P %d 0 R >>" % patron)


def paginas_de_un_flujo(paginas=12, trazos=150_000):
    """`paginas` pages that all draw one content stream of `trazos` short
    strokes: less than a deadline each, several together."""
    pdf = Pdf()
    contenido = comprimido(pdf, "", b"BT /F 12 Tf 20 100 Td (Hola) Tj ET\n" + b"10 20 m 190 20 l S\n" * trazos)
    fuente = pdf.agregar("<< %s >>" % HELVETICA)
    raiz, arbol = pdf.reservar(), pdf.reservar()
    hojas = [pdf.reservar() for _ in range(paginas)]
    for hoja in hojas:
        pdf.poner(hoja, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R"
                  " /Resources << /Font << /F %d 0 R >> >> >>" % (arbol, contenido, fuente))
    pdf.poner(arbol, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in hojas), paginas))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    return pdf.bytes(raiz)


# The deadline the bridge is given for these rows (QEL_PLAZO_MS), on the
# wall clock as the program keeps it and short so that each costs seconds,
# and how many times it a row may take under the sanitizers on a loaded
# machine: the check comes at the next turn of the loop under way, and the
# bridge answers after.
PLAZO_S = 3
VECES_EL_PLAZO = 5
# (row, answer, seconds, the other document's wait), printed at the end.
ESPERAS = []


def pagina_de(doc, escala=1.0):
    return {"url": "qelpdf://localhost/pagina/%d/0?escala=%.2f" % (doc, escala)}


def tapar(doc, carpeta):
    return {"nombre": "editar", "args": {"id": doc, "ediciones": h.TAPAR, "destino": str(carpeta / "tapada.pdf")}}


# (name, file, the request, its answer): each page's image; a shading's
# function for a cover, which draws the page before and after, each draw
# about a deadline with a million operators; the places to sign over twelve
# pages, one deadline for all of them.
LENTAS = [
    ("PostScript function of 1 M operators under a cover", lambda: funcion_postscript(1_000_000), tapar, TA),
    ("PostScript function of 4 M operators", lambda: funcion_postscript(4_000_000), lambda doc, c: pagina_de(doc), TA),
    ("PostScript function of 4 M operators under a cover", lambda: funcion_postscript(4_000_000), tapar, TA),
    ("Coons mesh of 100,000 patches", malla_de_coons, lambda doc, c: pagina_de(doc), TA),
    ("a million triangles", malla_de_triangulos, lambda doc, c: pagina_de(doc), TA),
    ("500 wide dashed strokes", trazos_discontinuos, lambda doc, c: pagina_de(doc), TA),
    ("tiling pattern of step 1e-5", patron_de_paso_minimo, lambda doc, c: pagina_de(doc), TA),
    ("tiling pattern of step 1e-5, thumbnail", patron_de_paso_minimo, lambda doc, c: pagina_de(doc, 0.2), TA),
    ("places to sign on 12 pages of one heavy stream", paginas_de_un_flujo,
     lambda doc, c: {"nombre": "lugares_firma", "args": {"id": doc, "desde": 0, "hasta": 12}}, TA),
]


class Plazos(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.carpeta = pathlib.Path(self.tmp.name)
        self.p = h.Puente(datos=self.tmp.name, env=dict(os.environ, QEL_PLAZO_MS=str(PLAZO_S * 1000),
                                                                 QEL_PLAZO_RELOJ="pared"))
        self.otro = self.abrir("otro.pdf", con_helvetica(Pdf(), ""))

    def tearDown(self):
        self.assertEqual(self.p.terminar(), 0)
        self.tmp.cleanup()

    def abrir(self, nombre, datos):
        (self.carpeta / nombre).write_bytes(datos)
        return self.p.llamar("abrir-" + nombre, "abrir_documento", ruta=str(self.carpeta / nombre))["ok"]["id"]

    def fila(self, etiqueta, mensaje):
        """One request, and another document's description asked right
        behind it: its answer, with both times noted and bounded."""
        limite = PLAZO_S * VECES_EL_PLAZO
        inicio = time.monotonic()
        self.p.enviar(id="lenta", **mensaje)
        info = self.p.llamar("otro", "info_documento", id=self.otro)
        espera = time.monotonic() - inicio
        leida = respuesta(self.p.leer("lenta"))
        segundos = time.monotonic() - inicio
        ESPERAS.append((etiqueta, leida, segundos, espera))
        self.assertEqual(info["ok"]["page_count"], 1, info)
        self.assertLess(segundos, limite)
        self.assertLess(espera, limite)
        return leida

    def test_cada_pagina_lenta_responde_en_su_plazo(self):
        for i, (nombre, hacer, pedir, esperada) in enumerate(LENTAS):
            with self.subTest(nombre):
                datos = hacer()
                self.assertLess(len(datos), 64 << 10, nombre)
                doc = self.abrir("lenta-%d.pdf" % i, datos)
                self.assertEqual(self.fila(nombre, pedir(doc, self.carpeta)), esperada)

    def test_una_pagina_rechazada_se_rechaza_otra_vez(self):
        """Asked again, a page refused for its time or its memory is refused
        the same way: nothing drawn in part is kept as the page (before, the
        second answer was an all-black page)."""
        for nombre, hacer, esperada in (("Coons mesh", malla_de_coons, TA),
                                        ("JBIG2 of unknown height", lambda: alto_desconocido(0), "ImagenGrande")):
            with self.subTest(nombre):
                doc = self.abrir(nombre.replace(" ", "_") + ".pdf", hacer())
                for vez in (1, 2):
                    self.assertEqual(self.fila("%s, asked %d" % (nombre, vez), pagina_de(doc)), esperada)


# ---------------------------------------------------------------------------
# Sound large scans.

A0_PT = (2384, 3370)


def pagina_a0(diccionario, datos):
    """A page of A0 that a scan of that size fills, and a line of text."""
    pdf = Pdf()
    im = pdf.flujo(" /Type /XObject /Subtype /Image " + diccionario, datos)
    fuente = pdf.agregar("<< %s >>" % HELVETICA)
    raiz, arbol, hoja = pdf.reservar(), pdf.reservar(), pdf.reservar()
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    pdf.poner(arbol, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % hoja)
    contenido = pdf.flujo("", "q %d 0 0 %d 0 0 cm /Im Do Q BT /F 48 Tf 100 100 Td (Plano A0) Tj ET" % A0_PT)
    pdf.poner(hoja, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R /Resources << /Font"
              " << /F %d 0 R >> /XObject << /Im %d 0 R >> >> >>" % ((arbol,) + A0_PT + (contenido, fuente, im)))
    return pdf.bytes(raiz)


def marcadores(cs):
    """(marker, start, end) of a codestream's marker segments and tile-parts."""
    i, salida = 2, []
    while i < len(cs):
        (m,) = struct.unpack(">H", cs[i:i + 2])
        if m == 0xFFD9:
            break
        if m == 0xFF90:
            (psot,) = struct.unpack(">I", cs[i + 6:i + 10])
            fin = i + psot if psot else len(cs) - 2
        else:
            fin = i + 2 + struct.unpack(">H", cs[i + 2:i + 4])[0]
        salida.append((m, i, fin))
        i = fin
    return salida


def jpx_a0(carpeta, ancho=9933, alto=14043, tesela=2048):
    """A page of A0 scanned at 300 dpi in colour as a JPEG 2000 codestream
    of 2,048-pixel tiles, 139 million pixels. opj_compress codes the four
    sizes of tile it needs (inner, right, bottom, corner) as images of their
    own; a tile whose origin is a multiple of 2,048 (its code-blocks' 64 at
    every level of five) codes as the same image at the origin, so their
    tile-parts are laid in a grid under one main header."""
    derecha, abajo = ancho % tesela or tesela, alto % tesela or tesela
    procesos = {}
    for w, hh in {(tesela, tesela), (derecha, tesela), (tesela, abajo), (derecha, abajo)}:
        # A drawing's grid: grey paper, dark lines every 97 pixels across and down.
        patron = (b"\xe0\xdc\xd0" * 94 + b"\x20\x20\x40" * 3) * (w // 97 + 1)
        fila, linea = patron[:3 * w], b"\x20\x20\x40" * w
        ppm = carpeta / ("t%dx%d.ppm" % (w, hh))
        ppm.write_bytes(b"P6\n%d %d\n255\n" % (w, hh) + b"".join(linea if y % 97 > 93 else fila for y in range(hh)))
        procesos[(w, hh)] = subprocess.Popen(["opj_compress", "-i", str(ppm), "-o", str(ppm.with_suffix(".j2k")),
                                              "-r", "50"], stdout=subprocess.DEVNULL)
    partes, cabezas = {}, set()
    for (w, hh), proceso in procesos.items():
        assert proceso.wait() == 0
        cs = (carpeta / ("t%dx%d.j2k" % (w, hh))).read_bytes()
        segmentos = marcadores(cs)
        cabezas.add(b"".join(cs[a:b] for m, a, b in segmentos if m not in (0xFF51, 0xFF90, 0xFF64)))
        (partes[(w, hh)],) = [cs[a:b] for m, a, b in segmentos if m == 0xFF90]
    (cabeza,) = cabezas
    siz = struct.pack(">HIIIIIIIIH", 0, ancho, alto, 0, 0, tesela, tesela, 0, 0, 3) + b"\x07\x01\x01" * 3
    salida = bytearray(b"\xff\x4f" + struct.pack(">HH", 0xFF51, len(siz) + 2) + siz + cabeza)
    columnas, filas = -(-ancho // tesela), -(-alto // tesela)
    for t in range(columnas * filas):
        parte = bytearray(partes[(derecha if t % columnas == columnas - 1 else tesela,
                                  abajo if t // columnas == filas - 1 else tesela)])
        parte[4:6] = struct.pack(">H", t)
        parte[6:10] = struct.pack(">I", len(parte))
        salida += parte
    return pagina_a0("/Width %d /Height %d /Filter /JPXDecode" % (ancho, alto), bytes(salida + b"\xff\xd9"))


def como_lo_reducido(carpeta, archivo):
    """The same page with its JPEG 2000 image as OpenJPEG decodes it at a
    quarter of each side (opj_decompress), given as plain RGB: what the
    page's image must look like drawn from that reduced decoding, which
    mutool's whole decoding (2 GB) would hardly change."""
    datos = archivo.read_bytes()
    inicio = datos.index(b"\xff\x4f\xff\x51")
    codestream = carpeta / "a0.j2k"
    codestream.write_bytes(datos[inicio:datos.index(b"\xff\xd9\nendstream", inicio) + 2])
    ppm = carpeta / "a0.ppm"
    subprocess.run(["opj_decompress", "-i", str(codestream), "-o", str(ppm), "-r", "2"], check=True,
                   capture_output=True)
    cabeza, _, resto = ppm.read_bytes().partition(b"\n255\n")
    ancho, alto = (int(v) for v in b" ".join(l for l in cabeza.split(b"\n") if not l.startswith(b"#")).split()[1:3])
    reducido = carpeta / "reducido.pdf"
    reducido.write_bytes(pagina_a0("/Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
                                   " /Filter /FlateDecode" % (ancho, alto), zlib.compress(resto, 1)))
    return reducido


def tiff_bitonal(ruta, ancho, alto, fila_de):
    """An uncompressed one-bit TIFF of one strip, 0 white, its rows given by
    `fila_de(y)`."""
    largo = (ancho + 7) // 8 * alto
    entradas = [(256, 4, ancho), (257, 4, alto), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8), (277, 3, 1),
                (278, 4, alto), (279, 4, largo)]
    ifd = struct.pack("<H", len(entradas)) + b"".join(
        struct.pack("<HHI", e, t, 1) + (struct.pack("<HH", v, 0) if t == 3 else struct.pack("<I", v))
        for e, t, v in entradas) + b"\0\0\0\0"
    with open(ruta, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8 + largo))
        for y in range(alto):
            f.write(fila_de(y))
        f.write(ifd)


def tira_g4(ruta):
    """The one strip of a Group 4 TIFF: T.6 coding, as JBIG2 MMR takes it."""
    d = pathlib.Path(ruta).read_bytes()
    (ifd,) = struct.unpack("<I", d[4:8])
    (n,) = struct.unpack("<H", d[ifd:ifd + 2])
    campos = {}
    for i in range(n):
        e, t, _, v = struct.unpack("<HHII", d[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        campos[e] = v if t == 4 else v & 0xFFFF
    return d[campos[273]:campos[273] + campos[279]]


def jbig2_a0(carpeta, ancho=19866, alto=28087):
    """A drawing on A0 at 600 dpi as JBIG2, 559 million one-bit pixels (70 MB
    of page): one page and one generic region over all of it, MMR coded as
    tiffcp codes Group 4."""
    fila = bytearray((ancho + 7) // 8)
    for x in (x + k for x in range(0, ancho, 600) for k in range(3)):
        if x < ancho:
            fila[x // 8] |= 0x80 >> (x % 8)
    fila, linea = bytes(fila), b"\xff" * len(fila)
    crudo, g4 = carpeta / "crudo.tif", carpeta / "g4.tif"
    tiff_bitonal(crudo, ancho, alto, lambda y: linea if y % 600 < 3 else fila)
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(alto), str(crudo), str(g4)], check=True, capture_output=True)
    crudo.unlink()
    region = segmento(1, 38, struct.pack(">IIIIB", ancho, alto, 0, 0, 0) + b"\x01" + tira_g4(g4))
    return pagina_a0("/Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode"
                     % (ancho, alto), pagina_jbig2(ancho, alto) + region + fin_de_pagina())


def png_rgb(datos):
    """(width, height, rows) of an 8-bit RGB PNG without interlacing."""
    assert datos[:8] == b"\x89PNG\r\n\x1a\n"
    i, idat = 8, b""
    while i < len(datos):
        (largo,) = struct.unpack(">I", datos[i:i + 4])
        tipo, cuerpo = datos[i + 4:i + 8], datos[i + 8:i + 8 + largo]
        if tipo == b"IHDR":
            ancho, alto, bits, color, _, _, entrelazado = struct.unpack(">IIBBBBB", cuerpo)
            assert (bits, color, entrelazado) == (8, 2, 0)
        elif tipo == b"IDAT":
            idat += cuerpo
        i += 12 + largo
    crudo, paso, filas, previa = zlib.decompress(idat), 3 * ancho, [], bytes(3 * ancho)
    for y in range(alto):
        filtro, f = crudo[y * (paso + 1)], bytearray(crudo[y * (paso + 1) + 1:(y + 1) * (paso + 1)])
        for x in range(paso) if filtro else ():
            a, b, c = (f[x - 3] if x >= 3 else 0), previa[x], (previa[x - 3] if x >= 3 else 0)
            if filtro == 1:
                f[x] = (f[x] + a) & 0xFF
            elif filtro == 2:
                f[x] = (f[x] + b) & 0xFF
            elif filtro == 3:
                f[x] = (f[x] + (a + b) // 2) & 0xFF
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                f[x] = (f[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        filas.append(bytes(f))
        previa = filas[-1]
    return ancho, alto, filas


def diferencia(a, b, paso=4):
    """The mean difference of two images of the same size, and the share of
    samples more than 64 apart, over every `paso`-th row and column."""
    total = lejos = n = 0
    for y in range(0, len(a), paso):
        for x in range(0, len(a[y]), 3 * paso):
            d = abs(a[y][x] - b[y][x])
            total, lejos, n = total + d, lejos + (d > 64), n + 1
    return total / n, lejos / n


def respuesta(mensaje):
    """A reply as its kind: "ok", or the error's type (a page image's or a
    preview's error is in its body: Corrupt's, ImagenGrande's or another)."""
    if "estado" in mensaje:
        if mensaje["estado"] == 200:
            return "ok"
        cuerpo = base64.b64decode(mensaje["cuerpo"]).decode()
        if cuerpo.startswith("el PDF está dañado"):
            return "Corrupt"
        return {"la imagen es demasiado grande": "ImagenGrande",
                "la página tarda demasiado en dibujarse": "TiempoAgotado"}.get(cuerpo, cuerpo)
    if "ok" in mensaje:
        return "ok"
    error = mensaje["err"]
    if not isinstance(error, dict):
        return error
    # A conversion's engine error comes inside its own.
    if error.get("tipo") == "Motor" and isinstance(error.get("detalle"), dict):
        return error["detalle"].get("tipo")
    return error.get("tipo")


def residente_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024


def pico_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) / 1024


class Presupuesto(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.carpeta = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def abrir(self, p, nombre, datos):
        (self.carpeta / nombre).write_bytes(datos)
        return p.llamar("abrir-" + nombre, "abrir_documento", ruta=str(self.carpeta / nombre))["ok"]["id"]

    def fila(self, p, otro, etiqueta, mensaje, esperada):
        """One request, with document `otro`'s description asked for at once
        behind it (answered when the engine is free): its answer, its time
        and the bridge's peak memory, noted and checked."""
        limite = p.limite(h.LIMITE_S)
        with open("/proc/%d/clear_refs" % p.proceso.pid, "w") as f:
            f.write("5")
        inicio = time.monotonic()
        p.enviar(id="hostil", **mensaje)
        info = p.llamar("otro", "info_documento", id=otro)
        segundos = time.monotonic() - inicio
        leida = respuesta(p.leer("hostil"))
        pico = pico_mib(p.proceso.pid)
        h.MEDIDAS.append((etiqueta, leida, segundos, pico))
        self.assertEqual(info["ok"]["page_count"], 1, info)
        self.assertLess(segundos, limite)
        self.assertEqual(leida, esperada)
        self.assertLess(pico, PRESUPUESTO_MIB + MARGEN_MIB)

    def test_cada_archivo_hostil_en_cada_lectura(self):
        p = h.Puente(datos=str(self.carpeta))
        pdf = Pdf()
        otro = self.abrir(p, "otro.pdf", con_helvetica(pdf, ""))
        for i, (nombre, hacer, esperadas) in enumerate(HOSTILES):
            datos = hacer()
            self.assertLess(len(datos), 8192, nombre)
            doc = self.abrir(p, "hostil-%d.pdf" % i, datos)
            for (lectura, mensaje), esperada in zip(LECTURAS.items(), esperadas):
                with self.subTest(archivo=nombre, lectura=lectura):
                    self.fila(p, otro, "%s: %s" % (nombre, lectura),
                              mensaje(doc, str(self.carpeta / ("tapada-%d.pdf" % i))), esperada)
        self.assertEqual(p.terminar(), 0)

    def test_lo_que_openjpeg_toma_cuenta_y_vuelve(self):
        """A 931-byte JPEG 2000 of 12,000 x 12,000 pixels in code-blocks of
        4 x 4: OpenJPEG's structures for them, left out of the measure of
        its header, took 3.6 GB and kept 2.4 GB after answering. They are
        measured now, and what OpenJPEG takes is counted besides: the page
        is refused within the budget, and the process is back near its size
        once the request is over (under the sanitizers, whose allocator
        keeps freed memory for itself unless told, it is told to give it
        back at once)."""
        opciones = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(opciones + ":" if opciones else "") +
                   "quarantine_size_mb=16:allocator_release_to_os_interval_ms=100")
        p = h.Puente(datos=str(self.carpeta), env=env)
        otro = self.abrir(p, "otro.pdf", con_helvetica(Pdf(), ""))
        datos = dibuja_imagen("/Filter /JPXDecode", codestream_vacio(12_000, bloque=0), 12_000, 12_000, 8)
        self.assertLess(len(datos), 1024)
        doc = self.abrir(p, "bloques.pdf", datos)
        antes = residente_mib(p.proceso.pid)
        self.fila(p, otro, "JPEG 2000 of 12,000 x 12,000 in code-blocks of 4 x 4: page image",
                  LECTURAS["page image"](doc, None), IG)
        time.sleep(1)
        self.assertLess(residente_mib(p.proceso.pid) - antes, 256)
        self.assertEqual(p.terminar(), 0)

    def test_cada_tiff_hostil_en_cada_entrada(self):
        """The crafted TIFF files (fixtures/fx_tiff.py) through each door a
        TIFF comes in by: photos to PDF, the signature library's import and
        its preview (which takes the file by a PNG name). Before, the palette
        file with two samples a pixel ended the process in MuPDF's TIFF
        reader, and the small mutants held the engine past a minute."""
        p = h.Puente(datos=str(self.carpeta))
        otro = self.abrir(p, "otro.pdf", con_helvetica(Pdf(), ""))
        for i, (nombre, esperadas) in enumerate(TIFFS_HOSTILES.items()):
            tif = h.FIXTURES / ("tiff_%s.tif" % nombre)
            self.assertLess(tif.stat().st_size, 8192, nombre)
            como_png = self.carpeta / ("tiff-%d.png" % i)
            como_png.write_bytes(tif.read_bytes())
            entradas = {
                "to PDF": {"nombre": "convertir_a_pdf", "args": {
                    "rutas": [str(tif)], "destino": str(self.carpeta / ("tiff-%d.pdf" % i)),
                    "avance": {"__canal": 1}}},
                "library import": {"nombre": "firmas_importar", "args": {
                    "ruta": str(tif), "nombre": "tiff %d" % i, "quitarFondo": False}},
                "preview": {"url": "qelpdf://localhost/vista?ruta=" + urllib.parse.quote(str(como_png), safe="")},
            }
            for (entrada, mensaje), esperada in zip(entradas.items(), esperadas):
                with self.subTest(tiff=nombre, entrada=entrada):
                    self.fila(p, otro, "TIFF %s: %s" % (nombre, entrada), mensaje, esperada)
        self.assertEqual(p.terminar(), 0)


def paginas_jbig2(paginas=4, lado=64_000):
    """`paginas` pages that each draw a JBIG2 image of `lado` x `lado`
    pixels, which jbig2dec makes whole (500 MiB) before MuPDF reduces it to
    the page's scale: each within the budget, two of them not."""
    pdf = Pdf()
    fuente = pdf.agregar("<< %s >>" % HELVETICA)
    raiz, arbol = pdf.reservar(), pdf.reservar()
    hojas = [pdf.reservar() for _ in range(paginas)]
    for hoja in hojas:
        im = pdf.flujo(" /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray"
                       " /BitsPerComponent 1 /Filter /JBIG2Decode" % (lado, lado),
                       pagina_jbig2(lado, lado) + fin_de_pagina())
        contenido = pdf.flujo("", "q 200 0 0 200 0 0 cm /Im Do Q " + TEXTO)
        pdf.poner(hoja, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R"
                  " /Resources << /Font << /F %d 0 R >> /XObject << /Im %d 0 R >> >> >>" % (arbol, contenido, fuente, im))
    pdf.poner(arbol, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in hojas), paginas))
    pdf.poner(raiz, "<< /Type /Catalog /Pages %d 0 R >>" % arbol)
    return pdf.bytes(raiz)


class Grandes(unittest.TestCase):
    def test_las_paginas_grandes_y_sanas_se_dibujan(self):
        """Each page is drawn at the viewer's scale as mutool draws it (the
        JPEG 2000 scan as mutool draws it from the image OpenJPEG decodes at
        a quarter of each side), its text is found, and the bridge stays
        under the budget; mutool takes 2 GB for the whole JPEG 2000 scan."""
        with tempfile.TemporaryDirectory() as tmp:
            carpeta = pathlib.Path(tmp)
            p = h.Puente(datos=tmp)
            for nombre, hacer, referencia in (("A0 JPEG 2000 at 300 dpi", jpx_a0, como_lo_reducido),
                                              ("A0 JBIG2 at 600 dpi", jbig2_a0, lambda carpeta, archivo: archivo)):
                with self.subTest(nombre):
                    archivo = carpeta / (nombre.replace(" ", "_") + ".pdf")
                    archivo.write_bytes(hacer(carpeta))
                    doc = p.llamar("abrir", "abrir_documento", ruta=str(archivo))["ok"]["id"]
                    limite = p.limite(h.LIMITE_S)
                    with open("/proc/%d/clear_refs" % p.proceso.pid, "w") as f:
                        f.write("5")
                    inicio = time.monotonic()
                    p.enviar(id="pagina", url="qelpdf://localhost/pagina/%d/0?escala=1.00" % doc)
                    pagina = p.leer("pagina")
                    segundos, pico = time.monotonic() - inicio, pico_mib(p.proceso.pid)
                    h.MEDIDAS.append(("%s: page image" % nombre, respuesta(pagina), segundos, pico))
                    self.assertEqual(pagina["estado"], 200, respuesta(pagina))
                    self.assertLess(segundos, limite)
                    self.assertLess(pico, PRESUPUESTO_MIB + MARGEN_MIB)
                    ancho, alto, nuestras = png_rgb(base64.b64decode(pagina["cuerpo"]))
                    dibujada = carpeta / "mutool.png"
                    subprocess.run(["mutool", "draw", "-q", "-r", "72", "-o", str(dibujada),
                                    str(referencia(carpeta, archivo))], check=True, capture_output=True)
                    ancho_m, alto_m, suyas = png_rgb(dibujada.read_bytes())
                    self.assertEqual((ancho, alto), (ancho_m, alto_m))
                    media, lejos = diferencia(nuestras, suyas)
                    self.assertLess(media, 4, nombre)
                    self.assertLess(lejos, 0.01, nombre)
                    hallado = p.llamar("buscar", "buscar", id=doc, texto="Plano A0")
                    self.assertEqual(len(hallado["ok"]), 1, hallado)
            self.assertEqual(p.terminar(), 0)

    def test_una_exportacion_reparte_un_presupuesto(self):
        """Four pages that each need half the budget, exported to images:
        the threads that draw them side by side share one budget (before,
        each had its own, and four of them held four budgets at once), and
        a page refused only for what the others held is drawn again alone,
        so every page is exported."""
        with tempfile.TemporaryDirectory() as tmp:
            carpeta = pathlib.Path(tmp)
            opciones = os.environ.get("ASAN_OPTIONS", "")
            # Sound pages, each a few seconds of work under the sanitizers,
            # and more on a loaded machine: the program's own deadline, not
            # the hostile table's.
            env = dict(os.environ, ASAN_OPTIONS=(opciones + ":" if opciones else "") +
                       "quarantine_size_mb=16:allocator_release_to_os_interval_ms=100", QEL_PLAZO_MS="225000")
            p = h.Puente(datos=tmp, env=env)
            archivo = carpeta / "pesadas.pdf"
            archivo.write_bytes(paginas_jbig2())
            doc = p.llamar("abrir", "abrir_documento", ruta=str(archivo))["ok"]["id"]
            with open("/proc/%d/clear_refs" % p.proceso.pid, "w") as f:
                f.write("5")
            inicio = time.monotonic()
            r = p.llamar("exportar", "convertir_a_imagenes", id=doc, avance={"__canal": 1}, opciones={
                "formato": "png", "ppp": 36, "paginas": [0, 1, 2, 3], "carpeta": str(carpeta), "base": "im"})
            segundos, pico = time.monotonic() - inicio, pico_mib(p.proceso.pid)
            h.MEDIDAS.append(("four pages of half the budget: export to images", respuesta(r), segundos, pico))
            self.assertIn("ok", r)
            self.assertEqual(len(list(carpeta.glob("im*.png"))), 4, r)
            self.assertLess(pico, PRESUPUESTO_MIB + MARGEN_MIB)
            self.assertEqual(p.terminar(), 0)


def tearDownModule():
    h.tearDownModule()
    if ESPERAS:
        print("\n%-52s %-14s %8s %12s" % ("row (deadline %d s)" % PLAZO_S, "answer", "seconds", "other waits"),
              file=sys.stderr)
        for nombre, leida, segundos, espera in ESPERAS:
            print("%-52s %-14s %8.2f %12.2f" % (nombre, leida, segundos, espera), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
