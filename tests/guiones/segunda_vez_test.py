#!/usr/bin/env python3
"""scripts/run.sh on a fresh checkout, run twice: the first installs the page's
packages, builds and installs; the second finds the state the first left and
builds nothing, whatever the first run created in the checkout (build/, the
page's bundle in ui/dist, Python's caches, and the folders' own times); a
changed source builds again. The home folder has no Desktop, as on a new
account.

The checkout is the source tree's files as git lists them, copied (a clone
of the working tree). The build, the install and npm are stand-ins on PATH
that record their calls and leave in the checkout what the real ones leave
there, so that the test takes seconds: the script's own logic, the stamp
above all, is what runs for real.

Usage: segunda_vez_test.py [SOURCE_TREE]"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

RAIZ = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))

# The build's marks in the checkout: the page's bundle and Python's caches of
# the helpers it imports, in folders the build creates.
CMAKE = r"""#!/usr/bin/env bash
set -euo pipefail
echo "cmake $*" >>"$QEL_PRUEBA_REGISTRO"
fuentes="$QEL_PRUEBA_CHECKOUT"
case "$1" in
  -S)
    build="$4"
    mkdir -p "$build"
    echo "CMAKE_INSTALL_PREFIX:PATH=$QEL_PRUEBA_PREFIJO" >"$build/CMakeCache.txt"
    ;;
  --build)
    build="$2"
    mkdir -p "$build/app" "$fuentes/ui/dist/assets" "$fuentes/app/configuracion/__pycache__"
    printf '<!doctype html>\n' >"$fuentes/ui/dist/index.html"
    date +%s%N >"$fuentes/ui/dist/assets/index.js"
    : >"$fuentes/app/configuracion/__pycache__/empaquetar.cpython.pyc"
    printf '#!/bin/sh\necho "qel-pdf $*" >>"$QEL_PRUEBA_REGISTRO"\n' >"$build/app/qel-pdf"
    chmod +x "$build/app/qel-pdf"
    ;;
  --install)
    build="$2"
    mkdir -p "$QEL_PRUEBA_PREFIJO/bin"
    cp "$build/app/qel-pdf" "$QEL_PRUEBA_PREFIJO/bin/qel-pdf"
    echo "$QEL_PRUEBA_PREFIJO/bin/qel-pdf" >"$build/install_manifest.txt"
    ;;
esac
"""

NPM = r"""#!/usr/bin/env bash
set -euo pipefail
echo "npm $*" >>"$QEL_PRUEBA_REGISTRO"
mkdir -p node_modules/.bin
"""

# A test installs no system package: a missing one is recorded, not fetched;
# and asks for no password: what the scripts would run as root runs as the
# caller, among the stand-ins.
APT = r"""#!/usr/bin/env bash
echo "apt-get $*" >>"$QEL_PRUEBA_REGISTRO"
"""

SUDO = r"""#!/usr/bin/env bash
exec "$@"
"""


def copiar_checkout(destino):
    """The working tree's files that git tracks or would track, with their
    modes: what a clone of it holds."""
    nombres = subprocess.run(["git", "-C", RAIZ, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True).stdout.split(b"\0")
    for nombre in filter(None, nombres):
        origen = os.path.join(RAIZ, os.fsdecode(nombre))
        if not os.path.lexists(origen):
            continue
        copia = os.path.join(destino, os.fsdecode(nombre))
        os.makedirs(os.path.dirname(copia), exist_ok=True)
        shutil.copy2(origen, copia, follow_symlinks=False)


class SegundaVez(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qel-segunda-vez-")
        self.checkout = os.path.join(self.tmp, "qel-pdf")
        copiar_checkout(self.checkout)
        self.registro = os.path.join(self.tmp, "registro.txt")
        herramientas = os.path.join(self.tmp, "bin")
        os.makedirs(herramientas)
        for nombre, texto in (("cmake", CMAKE), ("npm", NPM), ("apt-get", APT), ("sudo", SUDO)):
            ruta = os.path.join(herramientas, nombre)
            with open(ruta, "w") as f:
                f.write(texto)
            os.chmod(ruta, os.stat(ruta).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        casa = os.path.join(self.tmp, "casa")
        os.makedirs(casa)
        self.entorno = {k: v for k, v in os.environ.items()
                        if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        self.entorno.update({"PATH": herramientas + os.pathsep + os.environ["PATH"], "HOME": casa,
                             "QEL_PRUEBA_REGISTRO": self.registro, "QEL_PRUEBA_CHECKOUT": self.checkout,
                             "QEL_PRUEBA_PREFIJO": os.path.join(self.tmp, "prefijo")})

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def correr(self, *argumentos):
        """One run of the checkout's run.sh: its stage lines and the calls
        it made."""
        if os.path.exists(self.registro):
            os.remove(self.registro)
        r = subprocess.run(["bash", os.path.join(self.checkout, "scripts", "run.sh"), *argumentos],
                           env=self.entorno, cwd=self.checkout, capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        llamadas = []
        if os.path.exists(self.registro):
            with open(self.registro) as f:
                llamadas = f.read().splitlines()
        etapas = [l for l in r.stderr.splitlines() if l.startswith("QEL PDF: ")]
        return llamadas, etapas

    def test_la_segunda_vez_no_construye_nada(self):
        llamadas, etapas = self.correr("a.pdf")
        self.assertEqual([l.split()[0:2] for l in llamadas if l.startswith("cmake")],
                         [["cmake", "-S"], ["cmake", "--build"], ["cmake", "--install"]], llamadas)
        self.assertIn("npm ci", " ".join(llamadas))
        self.assertEqual(llamadas[-1], "qel-pdf a.pdf", llamadas)
        self.assertEqual([e.split()[2] for e in etapas], ["installing", "building", "installing"], etapas)
        self.assertIn("minutes", etapas[1])
        self.assertFalse(os.path.exists(os.path.join(self.entorno["HOME"], "Desktop")))

        # What the first run left is not a change, nor are a new empty folder
        # and a cache of Python's beside a source.
        llamadas, etapas = self.correr("b.pdf")
        self.assertEqual(llamadas, ["qel-pdf b.pdf"])
        self.assertEqual(etapas, [])
        os.makedirs(os.path.join(self.checkout, "scripts", "__pycache__"))
        os.makedirs(os.path.join(self.checkout, "vacia"))
        llamadas, etapas = self.correr()
        self.assertEqual(llamadas, ["qel-pdf "])
        self.assertEqual(etapas, [])

    def test_un_fuente_cambiado_construye_otra_vez(self):
        self.correr()
        fuente = os.path.join(self.checkout, "app", "main.cpp")
        with open(fuente, "a") as f:
            f.write("// otra línea\n")
        llamadas, etapas = self.correr()
        self.assertEqual([l.split()[0:2] for l in llamadas if l.startswith("cmake")],
                         [["cmake", "--build"], ["cmake", "--install"]], llamadas)
        self.assertEqual([e.split()[2] for e in etapas], ["building", "installing"], etapas)
        # A file added where the build would glob it counts too.
        with open(os.path.join(self.checkout, "app", "nuevo.cpp"), "w") as f:
            f.write("\n")
        llamadas, _ = self.correr()
        self.assertIn("cmake --build", " ".join(llamadas))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
