"""Photos to PDF beside img2pdf on the pictures whose colours or size went
wrong: CMYK JPEGs with and without Adobe's segment, an RGB JPEG and a PNG
with a wide-gamut profile, a grey PNG and a Group 4 TIFF of a 600-dpi A3
scan. Each is converted by both; each page is drawn by poppler (pdftoppm,
with colour management) and by mutool (Debian builds it without), and known
pixels are compared with the source as ImageMagick decodes it: through its
profile, or as device colours where it has none. Then the page size and the
bytes written.

    python3 bench/colores.py [qel-bench-conversion]

The binary defaults to build-bench/bench/qel-bench-conversion (bench/conversion.sh
builds it). A cell reads poppler's and mutool's largest difference in levels
(0-255) over the row's points; "-" where the tool made no page."""

import os
import pathlib
import re
import subprocess
import sys
import tempfile

AQUI = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(AQUI.parent / "tests" / "fixtures"))
import fx_escaneo_a3  # noqa: E402  (the test's 600-dpi A3 scans)

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else AQUI.parent / "build-bench/bench/qel-bench-conversion")
ICC = "/usr/share/color/icc/ghostscript/"
CONVERT = "/usr/bin/convert"

# A CMYK JPEG without Adobe's segment, written with libjpeg: the left half
# without ink, the right half with black at 60 %.
JPEG_CMYK = r"""
#include <stdio.h>
#include <jpeglib.h>
int main(int argc, char** argv) {
  struct jpeg_compress_struct c; struct jpeg_error_mgr e;
  c.err = jpeg_std_error(&e); jpeg_create_compress(&c);
  FILE* f = fopen(argv[1], "wb"); jpeg_stdio_dest(&c, f);
  c.image_width = 64; c.image_height = 32; c.input_components = 4; c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c); jpeg_set_colorspace(&c, JCS_CMYK); c.write_Adobe_marker = FALSE;
  jpeg_set_quality(&c, 95, TRUE); jpeg_start_compress(&c, TRUE);
  unsigned char fila[64 * 4];
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x)
      for (int k = 0; k < 4; ++k) fila[x * 4 + k] = k == 3 && x >= 32 ? 153 : 0;
    JSAMPROW p = fila; jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c); fclose(f); return 0;
}
"""

GESTION = "-profile " + ICC + "srgb.icc"
DISPOSITIVO = "-colorspace sRGB"
MITADES = [(10, 10), (50, 20)]
# In pixels drawn at 20 dpi: white, the black block, the grey one.
REGIONES = [(16, 16), (66, 100), (166, 233)]
BLANCO, NEGRO, GRIS = (255, 255, 255), (0, 0, 0), (128, 128, 128)


def correr(*orden, **kw):
    return subprocess.run(orden, capture_output=True, text=True, **kw)


def hacer(carpeta):
    """The row's files: (name, file, dpi drawn at, points, the managed colour
    at each point or how ImageMagick decodes it, and the same without colour
    management)."""
    c = lambda n: str(carpeta / n)  # noqa: E731
    correr(CONVERT, *"-size 64x32 xc:white -fill gray40 -draw".split(), "rectangle 32,0 63,31",
           "-colorspace", "CMYK", c("cmyk_ycck.jpg"), check=True)
    (carpeta / "cmyk.c").write_text(JPEG_CMYK)
    correr("cc", "-o", c("cmyk"), c("cmyk.c"), "-ljpeg", check=True)
    correr(c("cmyk"), c("cmyk_sin_marca.jpg"), check=True)
    for nombre, fondo, tinta, perfil in (("rgb_romm.jpg", "rgb(200,80,40)", "rgb(40,160,90)", "rommrgb.icc"),
                                         ("rgb_a98.png", "rgb(40,160,90)", "rgb(230,200,30)", "a98.icc")):
        correr(CONVERT, "-size", "64x32", "xc:" + fondo, "-fill", tinta, "-draw", "rectangle 32,0 63,31",
               "-density", "72", "-units", "PixelsPerInch", "-profile", ICC + perfil, c(nombre), check=True)
    fx_escaneo_a3.generar(carpeta)
    return [
        ("CMYK JPEG, Adobe segment, YCCK", "cmyk_ycck.jpg", 96, MITADES, DISPOSITIVO, DISPOSITIVO),
        # ImageMagick inverts every CMYK JPEG as if it were Adobe's; without
        # the segment the inks are as stored, as PDF readers take them.
        ("CMYK JPEG without the segment", "cmyk_sin_marca.jpg", 96, MITADES, [BLANCO, (102, 102, 102)],
         [BLANCO, (102, 102, 102)]),
        ("RGB JPEG with a ROMM profile", "rgb_romm.jpg", 72, MITADES, GESTION, ""),
        ("PNG with an Adobe RGB iCCP", "rgb_a98.png", 72, MITADES, GESTION, ""),
        ("grey PNG 7016 x 9921", "a3_gris.png", 20, REGIONES, [BLANCO, NEGRO, GRIS], [BLANCO, NEGRO, GRIS]),
        ("Group 4 TIFF 7016 x 9921", "a3_g4.tif", 20, REGIONES, [BLANCO, NEGRO, GRIS], [BLANCO, NEGRO, GRIS]),
    ]


def color(imagen, x, y, opciones=""):
    p = "p{%d,%d}" % (x, y)
    r = correr(CONVERT, imagen, *opciones.split(), "-format",
               "%%[fx:round(255*%s.r)] %%[fx:round(255*%s.g)] %%[fx:round(255*%s.b)]" % (p, p, p), "info:")
    return tuple(int(v) for v in r.stdout.split())


def fuente(ruta, puntos, como, escala):
    if isinstance(como, list):
        return como
    return [color(ruta, int(x * escala), int(y * escala), como) for x, y in puntos]


def distancia(a, b):
    return max(abs(u - v) for u, v in zip(a, b))


def dibujar(pdf, ppp, puntos):
    """The colours at `puntos` of page 1 drawn by poppler and by mutool."""
    pop, mu = str(pdf) + "-poppler", str(pdf) + "-mutool.png"
    correr("pdftoppm", "-r", str(ppp), "-f", "1", "-l", "1", "-singlefile", "-png", str(pdf), pop)
    correr("mutool", "draw", "-q", "-r", str(ppp), "-o", mu, str(pdf), "1")
    salida = []
    for dibujo in (pop + ".png", mu):
        salida.append([color(dibujo, x, y) for x, y in puntos] if os.path.exists(dibujo) else None)
    return salida


def pagina(pdf):
    m = re.search(r"Page size:\s+([\d.]+) x ([\d.]+)", correr("pdfinfo", str(pdf)).stdout)
    return "%.0f x %.0f" % (float(m.group(1)), float(m.group(2))) if m else "-"


def celda(dibujados, esperados):
    return "-" if dibujados is None else str(max(distancia(a, b) for a, b in zip(dibujados, esperados)))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        carpeta = pathlib.Path(tmp)
        filas = hacer(carpeta)
        print("%-32s %-8s %11s %11s %12s %9s  %s" % ("row", "tool", "poppler Δ", "mutool Δ", "page pt",
                                                     "bytes", "note"))
        for titulo, archivo, ppp, puntos, con, sin in filas:
            ruta = str(carpeta / archivo)
            escala = 30.0 if ppp == 20 else 1.0
            gestionado, sin_gestion = fuente(ruta, puntos, con, escala), fuente(ruta, puntos, sin, escala)
            for herramienta, orden in (("qel-pdf", [BIN, "imagenes"]), ("img2pdf", ["img2pdf", "-o"])):
                pdf = carpeta / ("%s-%s.pdf" % (archivo, herramienta))
                r = correr(*orden, str(pdf), ruta)
                if r.returncode != 0 or not pdf.exists():
                    nota = (r.stderr.strip().splitlines() or ["exit %d" % r.returncode])[-1][:60]
                    print("%-32s %-8s %11s %11s %12s %9s  %s" % (titulo, herramienta, "-", "-", "-", "-", nota))
                    continue
                poppler, mutool = dibujar(pdf, ppp, puntos)
                # mutool without colour management draws a profile's alternate:
                # its difference from the device decode is given after the slash.
                mu = celda(mutool, gestionado)
                if con is GESTION:
                    mu += "/" + celda(mutool, sin_gestion)
                print("%-32s %-8s %11s %11s %12s %9d" % (titulo, herramienta, celda(poppler, gestionado), mu,
                                                         pagina(pdf), pdf.stat().st_size), flush=True)


if __name__ == "__main__":
    main()
