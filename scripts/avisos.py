#!/usr/bin/env python3
"""Writes ui/src/acerca/terceros.txt, the notices of the outside components
that the About dialog shows: each component with its version, licence and
copyright, then the licence texts that must go with the program.

The versions are those of the Debian 12 packages the program is built and run
with (read here with dpkg-query), Preact's that of ui/package.json. The long
licence texts come from /usr/share/common-licenses, the Noto fonts' OFL.txt
and, for the AGPL, Debian's libsoftware-license-perl. tests/avisos_test.py
checks the result against what the program links. Run it again when a
component is added or a package moves to a new version."""
import json
import re
import pathlib
import subprocess
import textwrap

RAIZ = pathlib.Path(__file__).resolve().parent.parent


def version(paquete):
    v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", paquete], capture_output=True, text=True,
                       check=True).stdout
    return re.match(r"[0-9]+(\.[0-9]+)*", v.split(":", 1)[-1]).group(0)


def preact():
    return json.loads((RAIZ / "ui/package.json").read_text())["dependencies"]["preact"]


# (name, version, licence, copyright, what it is to the program)
DENTRO = [
    ("MuPDF", lambda: version("libmupdf-dev"), "AGPL-3.0-or-later", "Copyright © 2006-2022 Artifex Software, Inc.",
     "the document engine, linked into the program, with its parts: extract (AGPL-3.0-or-later, Artifex "
     "Software), Little CMS 2 (MIT, Marti Maria Saguer), the URW base-14 fonts (OFL-1.1) and Unicode data "
     "(Unicode License)"),
    ("Noto Sans and Noto Serif fonts", lambda: "2.004", "OFL-1.1", "Copyright 2022 The Noto Project Authors",
     "the fonts edited text is written with, carried in the program"),
    ("Preact", preact, "MIT", "Copyright (c) 2015-present Jason Miller", "the page's component library"),
    ("JSON for Modern C++ (nlohmann/json)", lambda: version("nlohmann-json3-dev"), "MIT",
     "Copyright (c) 2013-2022 Niels Lohmann", "JSON reading and writing, compiled into the program"),
]

SISTEMA = [
    ("GTK", "libgtk-3-0", "LGPL-2.1-or-later", "Copyright © The GTK Team and others", "the window"),
    ("WebKitGTK", "libwebkit2gtk-4.1-0", "LGPL-2.1-or-later and BSD-2-Clause",
     "Copyright © Apple Inc., Igalia S.L. and others", "the web view that shows the page"),
    ("GLib", "libglib2.0-0", "LGPL-2.1-or-later", "Copyright © The GLib Team and others", "GTK's base"),
    ("libsoup", "libsoup-3.0-0", "LGPL-2.1-or-later", "Copyright © Red Hat, Inc. and others", "WebKitGTK's HTTP"),
    ("Pango", "libpango-1.0-0", "LGPL-2.1-or-later", "Copyright © Red Hat, Inc. and others", "text layout"),
    ("cairo", "libcairo2", "LGPL-2.1-only or MPL-1.1", "Copyright © Carl Worth, Red Hat, Inc. and others",
     "drawing"),
    ("GdkPixbuf", "libgdk-pixbuf-2.0-0", "LGPL-2.1-or-later", "Copyright © The GNOME Project and others",
     "images of the window"),
    ("ATK", "libatk1.0-0", "LGPL-2.1-or-later", "Copyright © Sun Microsystems, Inc. and others", "accessibility"),
    ("HarfBuzz", "libharfbuzz0b", "MIT (Old MIT)", "Copyright © 2010-2022 Google, Inc. and others",
     "text shaping"),
    ("FreeType", "libfreetype6", "FTL (FreeType License)",
     "Portions of this software are copyright © 2022 The FreeType Project (www.freetype.org). All rights reserved.",
     "font rendering"),
    ("libpng", "libpng16-16", "libpng License", "Copyright (c) 1995-2022 The PNG Reference Library Authors",
     "PNG images"),
    ("libjpeg-turbo", "libjpeg62-turbo", "IJG License, BSD-3-Clause and zlib",
     "This software is based in part on the work of the Independent JPEG Group. "
     "Copyright (C) 2009-2022 D. R. Commander", "JPEG images"),
    ("OpenJPEG", "libopenjp2-7", "BSD-2-Clause", "Copyright (c) 2002-2014 Université catholique de Louvain and "
     "others", "JPEG 2000 images"),
    ("LibTIFF", "libtiff6", "libtiff License", "Copyright (c) 1988-1997 Sam Leffler, "
     "Copyright (c) 1991-1997 Silicon Graphics, Inc.", "TIFF images"),
    ("jbig2dec", "libjbig2dec0", "AGPL-3.0-or-later", "Copyright (C) 2001-2022 Artifex Software, Inc.",
     "JBIG2 images"),
    ("MuJS", "libmujs2", "ISC", "Copyright (c) 2013, 2017 Artifex Software", "MuPDF's script engine (scripts in "
     "documents are never run)"),
    ("Gumbo", "libgumbo1", "Apache-2.0", "Copyright 2010-2014 Google Inc.", "HTML parsing for MuPDF"),
    ("zlib", "zlib1g", "Zlib", "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler", "compression"),
    ("libdeflate", "libdeflate0", "MIT", "Copyright 2016, 2018 Eric Biggers", "the compressed page images"),
    ("Brotli", "libbrotli1", "MIT", "Copyright (c) 2009, 2010, 2013-2016 by the Brotli Authors",
     "the compressed page files"),
    ("ICU", "libicu72", "Unicode License v3 (MIT terms)", "Copyright © 1991-2022 Unicode, Inc.",
     "Unicode character properties"),
    ("{fmt}", "libfmt9", "MIT", "Copyright (c) 2012-present Victor Zverovich", "text formatting"),
    ("OpenSSL", "libssl3", "Apache-2.0", "Copyright (c) 1998-2023 The OpenSSL Project Authors",
     "cryptography of digital signatures"),
    ("libcurl", "libcurl4", "curl License", "Copyright (c) 1996-2023 Daniel Stenberg and many contributors",
     "HTTPS for time stamps, revocation data and updates"),
    ("Expat", "libexpat1", "MIT", "Copyright (c) 1998-2000 Thai Open Source Software Center Ltd and Clark Cooper; "
     "Copyright (c) 2001-2022 Expat maintainers", "the metadata of signed documents, read as RDF"),
    ("NSS", "libnss3", "MPL-2.0", "Copyright © Mozilla Foundation and others",
     "the user's certificate store for signing"),
    ("NSPR", "libnspr4", "MPL-2.0", "Copyright © Mozilla Foundation and others", "NSS's base"),
    ("libsodium", "libsodium23", "ISC", "Copyright (c) 2013-2022 Frank Denis", "the updates' signatures"),
    ("GNU C Library", "libc6", "LGPL-2.1-or-later", "Copyright (C) Free Software Foundation, Inc.",
     "the system's C library"),
    ("GCC runtime libraries (libstdc++, libgcc)", "libstdc++6", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "Copyright (C) Free Software Foundation, Inc.", "the C++ runtime"),
]

MIT = """Permission is hereby granted, free of charge, to any person obtaining a copy of this software and
associated documentation files (the "Software"), to deal in the Software without restriction, including
without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the
following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial
portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT
LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO
EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN
AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE
OR OTHER DEALINGS IN THE SOFTWARE."""

ISC = """Permission to use, copy, modify, and/or distribute this software for any purpose with or without fee is
hereby granted, provided that the above copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE
INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE,
DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN
CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE."""

BSD2 = """Redistribution and use in source and binary forms, with or without modification, are permitted provided
that the following conditions are met:
1. Redistributions of source code must retain the above copyright notice, this list of conditions and the
   following disclaimer.
2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions and
   the following disclaimer in the documentation and/or other materials provided with the distribution.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS" AND ANY EXPRESS OR IMPLIED
WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A
PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY
DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO,
PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER
CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE
OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH
DAMAGE."""

BSD3_EXTRA = """3. Neither the name of the copyright holder nor the names of its contributors may be used to endorse or
   promote products derived from this software without specific prior written permission."""

ZLIB = """This software is provided 'as-is', without any express or implied warranty. In no event will the authors
be held liable for any damages arising from the use of this software.

Permission is granted to anyone to use this software for any purpose, including commercial applications,
and to alter it and redistribute it freely, subject to the following restrictions:
1. The origin of this software must not be misrepresented; you must not claim that you wrote the original
   software. If you use this software in a product, an acknowledgment in the product documentation would be
   appreciated but is not required.
2. Altered source versions must be plainly marked as such, and must not be misrepresented as being the
   original software.
3. This notice may not be removed or altered from any source distribution."""

CURL = """Permission to use, copy, modify, and distribute this software for any purpose with or without fee is
hereby granted, provided that the above copyright notice and this permission notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT
LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF THIRD
PARTY RIGHTS. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH
THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.

Except as contained in this notice, the name of a copyright holder shall not be used in advertising or
otherwise to promote the sale, use or other dealings in this Software without prior written authorization
of the copyright holder."""


LIBTIFF = """Permission to use, copy, modify, distribute, and sell this software and its documentation for any
purpose is hereby granted without fee, provided that (i) the above copyright notices and this permission
notice appear in all copies of the software and related documentation, and (ii) the names of Sam Leffler
and Silicon Graphics may not be used in any advertising or publicity relating to the software without the
specific, prior written permission of Sam Leffler and Silicon Graphics.

THE SOFTWARE IS PROVIDED "AS-IS" AND WITHOUT WARRANTY OF ANY KIND, EXPRESS, IMPLIED OR OTHERWISE, INCLUDING
WITHOUT LIMITATION, ANY WARRANTY OF MERCHANTABILITY OR FITNESS FOR A PARTICULAR PURPOSE.

IN NO EVENT SHALL SAM LEFFLER OR SILICON GRAPHICS BE LIABLE FOR ANY SPECIAL, INCIDENTAL, INDIRECT OR
CONSEQUENTIAL DAMAGES OF ANY KIND, OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS,
WHETHER OR NOT ADVISED OF THE POSSIBILITY OF DAMAGE, AND ON ANY THEORY OF LIABILITY, ARISING OUT OF OR IN
CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE."""


def detalle(derechos, que):
    return [textwrap.indent(textwrap.fill(t, 100), "  ") for t in (derechos, que[0].upper() + que[1:] + ".")]


def texto_largo(titulo, cuerpo):
    return f"\n{'=' * 78}\n{titulo}\n{'=' * 78}\n\n{cuerpo.strip()}\n"


def main():
    lineas = ["QEL PDF contains or uses these outside components. Their licences follow the list.", ""]
    lineas.append("In the program and its page:")
    for nombre, v, licencia, derechos, que in DENTRO:
        lineas += [f"- {nombre} {v()} ({licencia})", *detalle(derechos, que)]
    lineas += ["", "Libraries of the system the program runs with (Debian packages):"]
    for nombre, paquete, licencia, derechos, que in SISTEMA:
        lineas += [f"- {nombre} {version(paquete)} ({licencia})", *detalle(derechos, que)]
    agpl = subprocess.run(["perl", "-MSoftware::License::AGPL_3", "-e",
                           'print Software::License::AGPL_3->new({holder => "x"})->license'],
                          capture_output=True, text=True, check=True).stdout
    comunes = pathlib.Path("/usr/share/common-licenses")
    partes = ["\n".join(lineas)]
    partes.append(texto_largo("MIT License (Preact, nlohmann/json, {fmt}, libdeflate, Brotli, HarfBuzz, ICU, Little CMS, Expat)", MIT))
    partes.append(texto_largo("ISC License (MuJS, libsodium)", ISC))
    partes.append(texto_largo("BSD-2-Clause License (OpenJPEG, WebKit)", BSD2))
    partes.append(texto_largo("BSD-3-Clause License (libjpeg-turbo)", BSD2.replace(
        "the following disclaimer in the documentation and/or other materials provided with the distribution.",
        "the following disclaimer in the documentation and/or other materials provided with the distribution.\n"
        + BSD3_EXTRA)))
    partes.append(texto_largo("zlib License (zlib, libjpeg-turbo)", ZLIB))
    partes.append(texto_largo("curl License (libcurl)", CURL))
    partes.append(texto_largo("libtiff License (LibTIFF)", LIBTIFF))
    partes.append(texto_largo("SIL OPEN FONT LICENSE Version 1.1 (Noto fonts, URW fonts)",
                              (RAIZ / "qel-pdf-core/fuentes/OFL.txt").read_text()))
    partes.append(texto_largo("Mozilla Public License 2.0 (NSS, NSPR)", (comunes / "MPL-2.0").read_text()))
    partes.append(texto_largo("Apache License 2.0 (OpenSSL, Gumbo)", (comunes / "Apache-2.0").read_text()))
    partes.append(texto_largo("GNU Lesser General Public License 2.1 (GTK, WebKitGTK, GLib, libsoup, Pango, cairo, "
                              "GdkPixbuf, ATK, GNU C Library)", (comunes / "LGPL-2.1").read_text()))
    partes.append(texto_largo("GNU Affero General Public License 3.0 (MuPDF, extract, jbig2dec)", agpl))
    salida = RAIZ / "ui/src/acerca/terceros.txt"
    salida.write_text("\n".join(partes))


if __name__ == "__main__":
    main()
