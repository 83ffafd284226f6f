"""Writes a PDF of many text pages (the count is the second argument)."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures"))
from pdfmin import documento  # noqa: E402

paginas = [{"texto": "Pagina %d de prueba con algo de texto" % (n + 1)} for n in range(int(sys.argv[2]))]
pdf, raiz, info = documento(paginas, titulo="(Grande)")
pathlib.Path(sys.argv[1]).write_bytes(pdf.bytes(raiz, info))
