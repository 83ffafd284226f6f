#!/usr/bin/env python3
"""Runs a command on a display and a session bus of its own: a private Xvfb
and dbus-run-session. The display number is the one Xvfb itself chose and
reports through -displayfd, so any number of these started at once (ctest -j)
each get their own; xvfb-run -a guesses a free number first and then starts
the server, and two runs that guess together end up on one display.

Usage: pantalla.py [--pantalla ANCHOxALTO] COMMAND [ARG...]"""

import os
import select
import subprocess
import sys

PLAZO_S = 60


def numero_de_pantalla(lectura):
    """The display number Xvfb writes once it listens, or None."""
    texto = b""
    while not texto.endswith(b"\n"):
        listos, _, _ = select.select([lectura], [], [], PLAZO_S)
        if not listos:
            return None
        trozo = os.read(lectura, 64)
        if not trozo:
            return None
        texto += trozo
    return texto.decode().strip()


def main():
    argumentos = sys.argv[1:]
    tamano = "1600x1000"
    if argumentos[:1] == ["--pantalla"]:
        tamano, argumentos = argumentos[1], argumentos[2:]
    if not argumentos:
        sys.exit(__doc__)
    lectura, escritura = os.pipe()
    # Xvfb reports each display number it finds taken on its way to a free
    # one; only the number it settles on matters.
    orden = ["Xvfb", "-displayfd", str(escritura), "-screen", "0", tamano + "x24", "-nolisten", "tcp", "-noreset"]
    xvfb = subprocess.Popen(orden, pass_fds=(escritura,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(escritura)
    try:
        numero = numero_de_pantalla(lectura)
        if numero is None:
            sys.exit("Xvfb no dio su pantalla")
        entorno = dict(os.environ, DISPLAY=":" + numero)
        entorno.pop("WAYLAND_DISPLAY", None)
        codigo = subprocess.call(["dbus-run-session", "--", *argumentos], env=entorno)
    finally:
        os.close(lectura)
        xvfb.terminate()
        try:
            xvfb.wait(timeout=20)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
    sys.exit(codigo)


if __name__ == "__main__":
    main()
