"""The About dialog's notices (ui/src/acerca/terceros.txt) against what the
program really is: every shared library the executable links names a listed
component, the engine linked into it is listed, and each listed system
library has the version of the Debian package installed here.

Usage: avisos_test.py EJECUTABLE AVISOS"""
import pathlib
import re
import subprocess
import sys
import unittest

EJECUTABLE, AVISOS = sys.argv.pop(1), pathlib.Path(sys.argv.pop(1))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "scripts"))
import avisos  # noqa: E402

# Each library the program may link, by the start of its file name, and the
# component of the notices it belongs to. The sanitizers of a test build are
# not part of the program.
COMPONENTES = {
    "libgtk-3": "GTK", "libgdk-3": "GTK", "libwebkit2gtk-4.1": "WebKitGTK", "libjavascriptcoregtk-4.1": "WebKitGTK",
    "libglib-2.0": "GLib", "libgio-2.0": "GLib", "libgobject-2.0": "GLib", "libgmodule-2.0": "GLib",
    "libsoup-3.0": "libsoup", "libpango-1.0": "Pango", "libpangocairo-1.0": "Pango", "libcairo": "cairo",
    "libcairo-gobject": "cairo", "libgdk_pixbuf-2.0": "GdkPixbuf", "libatk-1.0": "ATK", "libharfbuzz": "HarfBuzz",
    "libfreetype": "FreeType", "libpng16": "libpng", "libjpeg": "libjpeg-turbo", "libopenjp2": "OpenJPEG", "libtiff": "LibTIFF",
    "libjbig2dec": "jbig2dec", "libmujs": "MuJS", "libgumbo": "Gumbo", "libz": "zlib", "libdeflate": "libdeflate", "libbrotlidec": "Brotli",
    "libbrotlicommon": "Brotli", "libicuuc": "ICU", "libicudata": "ICU", "libfmt": "{fmt}", "libcrypto": "OpenSSL",
    "libssl": "OpenSSL", "libcurl": "libcurl", "libexpat": "Expat", "libsodium": "libsodium", "libnss3": "NSS",
    "libnssutil3": "NSS", "libsmime3": "NSS", "libnspr4": "NSPR", "libplc4": "NSPR", "libplds4": "NSPR", "libc": "GNU C Library",
    "libm": "GNU C Library", "libstdc++": "GCC runtime libraries", "libgcc_s": "GCC runtime libraries",
}
PRUEBAS = ("libasan", "libubsan")


class Avisos(unittest.TestCase):
    def setUp(self):
        self.texto = AVISOS.read_text()

    def listado(self, nombre, version=None):
        """Whether the list has a line for this component (at this version)."""
        inicio = f"- {nombre} {version} (" if version else f"- {nombre} "
        return any(linea.startswith(inicio) for linea in self.texto.splitlines())

    def test_cada_biblioteca_enlazada_esta_en_la_lista(self):
        salida = subprocess.run(["readelf", "-d", EJECUTABLE], capture_output=True, text=True, check=True).stdout
        necesarias = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", salida)
        self.assertTrue(necesarias)
        for soname in necesarias:
            if soname.startswith(PRUEBAS):
                continue
            base = soname.split(".so")[0]
            with self.subTest(soname=soname):
                self.assertIn(base, COMPONENTES, "a library the program links is missing from the notices")
                self.assertTrue(self.listado(COMPONENTES[base]), COMPONENTES[base])

    def test_lo_que_va_dentro_del_programa(self):
        fz = pathlib.Path("/usr/include/mupdf/fitz/version.h").read_text()
        mupdf = re.search(r'FZ_VERSION "([0-9.]+)"', fz).group(1)
        self.assertTrue(self.listado("MuPDF", mupdf))
        for nombre in ("Noto Sans and Noto Serif fonts", "Preact", "JSON for Modern C++ (nlohmann/json)"):
            self.assertTrue(self.listado(nombre), nombre)

    def test_las_versiones_son_las_instaladas(self):
        for nombre, paquete, *_ in avisos.SISTEMA:
            with self.subTest(componente=nombre):
                self.assertTrue(self.listado(nombre, avisos.version(paquete)), avisos.version(paquete))

    def test_los_textos_de_las_licencias(self):
        for titulo in ("GNU AFFERO GENERAL PUBLIC LICENSE", "GNU LESSER GENERAL PUBLIC LICENSE",
                       "Apache License", "Mozilla Public License", "SIL OPEN FONT LICENSE", "Permission is hereby granted",
                       "Permission to use, copy, modify, and/or distribute"):
            self.assertIn(titulo, self.texto)


if __name__ == "__main__":
    unittest.main()
