#!/usr/bin/env python3
"""Drives the real window through WebKitWebDriver and checks what only the
real window shows: the page under its security policy, the bridge (and what
a page may throw at it), page images, navigation, the close veto, the quit
guard through each way in, files handed over by a second launch, the page's
storage, a restart, the loss of the page's process, printing (the page's, and
the application's through the system's print dialog), and a screenshot for a
person to look at.

Usage (under a display and a session bus, e.g. xvfb-run -a dbus-run-session --):
    arnes.py [--salida CARPETA] [--real [--firmar | --sesion RONDAS | --vista | --historia] [--pdf ARCHIVO]...]
             EJECUTABLE

EJECUTABLE is started by WebKitWebDriver with --automation. Without --real it
is the test executable with the stand-in back end and its own page, and every
check runs; with --real (the application itself, qel-pdf) the checks that need
the stand-in's commands, or a page that leaves the close veto alone, are left
out, and the PDF files given with --pdf are put on the application's command
line: their pages must show, and a screenshot of the reader is saved (with
--firmar only a hand signature follows; with --sesion only a person's long
session of every feature, that many rounds; with --historia only a signed
file's story in the signatures panel). The
test executable is also started once without WebDriver, which would turn
window.print off, to check printing.
"""
import argparse
import base64
import contextlib
import ctypes
import json
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ORIGEN = "qelapp://localhost"
PLAZO_GUION_MS = 180000


class WebDriver:
    def __init__(self, puerto, driver_pid=None):
        self.base = f"http://127.0.0.1:{puerto}"
        self.driver_pid = driver_pid
        self.sesion = None

    def pedir(self, metodo, ruta, cuerpo=None, plazo=60):
        datos = None if cuerpo is None else json.dumps(cuerpo).encode()
        peticion = urllib.request.Request(self.base + ruta, data=datos, method=metodo,
                                          headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(peticion, timeout=plazo) as r:
                return json.loads(r.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{metodo} {ruta}: {e.code} {e.read()[:500]!r}") from None

    def abrir(self, ejecutable, argumentos=()):
        opciones = {"binary": ejecutable, "args": ["--automation", *argumentos]}
        # WebDriver's own 30 s for a script is a guess that a loaded machine
        # (CI runs window tests beside the compiler) overtook; each wait in the
        # checks below has its own bound.
        capacidades = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": opciones,
                                                        "timeouts": {"script": PLAZO_GUION_MS}}}}
        # A session's start is a whole start of the program under sanitizers;
        # on a busy machine the driver may give up on it first. It is tried
        # once more, after the program that start left behind is gone.
        for intento in (1, 2):
            try:
                self.sesion = self.pedir("POST", "/session", capacidades, plazo=4 * PLAZO_S)["sessionId"]
                return
            except (RuntimeError, OSError) as e:
                if intento == 2:
                    raise
                print(f"aviso  la sesión de WebDriver no empezó ({str(e)[:200]}); se intenta otra vez")
                self.quitar_programas(ejecutable)

    def quitar_programas(self, ejecutable):
        """Ends the runs of `ejecutable` the driver started, and waits for them."""
        objetivo = os.path.realpath(ejecutable)
        for pid in hijos_de(self.driver_pid) if self.driver_pid else {}:
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == objetivo:
                    os.kill(pid, signal.SIGKILL)
                    esperar(lambda: terminado(pid))
            except OSError:
                continue

    def guion(self, codigo, *args):
        return self.pedir("POST", f"/session/{self.sesion}/execute/sync", {"script": codigo, "args": list(args)},
                          plazo=PLAZO_GUION_MS / 1000 + 30)

    def guion_async(self, codigo, *args):
        return self.pedir("POST", f"/session/{self.sesion}/execute/async", {"script": codigo, "args": list(args)},
                          plazo=PLAZO_GUION_MS / 1000 + 30)

    def elemento(self, css):
        r = self.pedir("POST", f"/session/{self.sesion}/element", {"using": "css selector", "value": css})
        return next(iter(r.values()))

    def clic(self, elemento):
        self.pedir("POST", f"/session/{self.sesion}/element/{elemento}/click", {})

    def teclas(self, *pulsaciones):
        """Each item is a key, or a tuple of keys held together (the first ones
        held while the last is pressed)."""
        acciones = []
        for p in pulsaciones:
            grupo = p if isinstance(p, tuple) else (p,)
            acciones += [{"type": "keyDown", "value": k} for k in grupo]
            acciones += [{"type": "keyUp", "value": k} for k in reversed(grupo)]
        self.pedir("POST", f"/session/{self.sesion}/actions",
                   {"actions": [{"type": "key", "id": "teclado", "actions": acciones}]})


    def arrastrar(self, puntos):
        """A primary-button drag of the mouse through viewport points."""
        (x0, y0), resto = puntos[0], puntos[1:]
        acciones = [{"type": "pointerMove", "duration": 0, "x": int(x0), "y": int(y0)},
                    {"type": "pointerDown", "button": 0}]
        acciones += [{"type": "pointerMove", "duration": 60, "x": int(x), "y": int(y)} for x, y in resto]
        acciones.append({"type": "pointerUp", "button": 0})
        self.pedir("POST", f"/session/{self.sesion}/actions",
                   {"actions": [{"type": "pointer", "id": "raton", "parameters": {"pointerType": "mouse"},
                                 "actions": acciones}]})

    def cerrar(self):
        if self.sesion:
            try:
                self.pedir("DELETE", f"/session/{self.sesion}")
            except (RuntimeError, OSError):
                pass
            self.sesion = None


def tamanos(pdf):
    """The size of each page of a PDF, as pdfinfo reads them."""
    salida = subprocess.run(["pdfinfo", "-f", "1", "-l", "999", pdf], capture_output=True, text=True).stdout
    return [linea.split("size:", 1)[1].strip() for linea in salida.splitlines()
            if linea.startswith("Page") and "size:" in linea]


def pdf_con_texto(ruta, textos, ancho=612, alto=792):
    """A one-page PDF with each (x, y from the top, word) written in
    Helvetica at 12 points."""
    flujo = "".join(f"BT /F 12 Tf {x} {alto - y - 12} Td ({t}) Tj ET\n" for x, y, t in textos)
    pdf_de_paginas(ruta, [flujo], ancho, alto)


def pdf_de_paginas(ruta, flujos, ancho=612, alto=792):
    """A PDF of one page per content stream, all of one size, with Helvetica
    as the font /F."""
    n = len(flujos)
    paginas = " ".join(f"{4 + 2 * i} 0 R" for i in range(n))
    objetos = [b"<< /Type /Catalog /Pages 2 0 R >>",
               f"<< /Type /Pages /Kids [{paginas}] /Count {n} >>".encode(),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, flujo in enumerate(flujos):
        datos = flujo.encode("latin-1")
        objetos.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {ancho} {alto}] /Contents {5 + 2 * i} 0 R"
                       " /Resources << /Font << /F 3 0 R >> >> >>".encode())
        objetos.append(b"<< /Length %d >>\nstream\n" % len(datos) + datos + b"endstream")
    salida = bytearray(b"%PDF-1.4\n")
    posiciones = []
    for n, o in enumerate(objetos, 1):
        posiciones.append(len(salida))
        salida += b"%d 0 obj\n" % n + o + b"\nendobj\n"
    xref = len(salida)
    salida += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objetos) + 1)
    salida += b"".join(b"%010d 00000 n \n" % p for p in posiciones)
    salida += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objetos) + 1, xref)
    with open(ruta, "wb") as f:
        f.write(salida)


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The bound of a wait for something the window must do. Each wait ends as
# soon as what it waits for comes, so the bound is reached only when it never
# does: generous, since the window runs under sanitizers beside other builds.
PLAZO_S = 60.0


def esperar(condicion, plazo=PLAZO_S, paso=0.1):
    """Polls `condicion` until it gives a true value or `plazo` seconds pass;
    a plazo is a bound on what must come, not the time it should take."""
    limite = time.monotonic() + plazo
    while time.monotonic() < limite:
        valor = condicion()
        if valor:
            return valor
        time.sleep(paso)
    return condicion()


# Runs a promise-returning body in the page and hands its outcome back:
# {"ok": value} or {"error": rejection value}.
PAGINA_ABAJO, ENTRAR, CONTROL, ESCAPE, FIN, BORRAR = "\ue00f", "\ue007", "\ue009", "\ue00c", "\ue010", "\ue003"
ALT = "\ue00a"

PROMESA = """
const listo = arguments[arguments.length - 1];
Promise.resolve().then(() => (%s)).then((v) => listo({ok: v === undefined ? null : v}),
                                        (e) => listo({error: e === undefined ? null : e}));
"""


def promesa(wd, cuerpo, *args):
    return wd.guion_async(PROMESA % cuerpo, *args)


# --- X11, to ask the window manager's way for the window to close ----------

class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


# Xlib's default answer to an error ends the process. A window the harness
# looks at may go between two requests (a tooltip, a dialog, the window of a
# session just closed): BadWindow then means only that it is gone.
_MANEJADOR_X = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


def _x11():
    x = ctypes.CDLL("libX11.so.6")
    x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x.XSetErrorHandler(ctypes.cast(_MANEJADOR_X, ctypes.c_void_p))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    return x


@contextlib.contextmanager
def _pantalla():
    """The X library and a connection to the display, closed after use."""
    x = _x11()
    d = x.XOpenDisplay(None)
    if not d:
        raise RuntimeError("sin pantalla X")
    try:
        yield x, d
    finally:
        x.XCloseDisplay(d)


def _hijos_de_la_raiz(x, d):
    """The top-level windows with their attributes (those that went away
    meanwhile are left out)."""
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    raiz, padre = ctypes.c_ulong(), ctypes.c_ulong()
    hijos, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(raiz), ctypes.byref(padre), ctypes.byref(hijos),
                 ctypes.byref(n))
    lista = []
    for i in range(n.value):
        a = XWindowAttributes()
        if x.XGetWindowAttributes(d, hijos[i], ctypes.byref(a)):
            lista.append((hijos[i], a))
    if hijos:
        x.XFree(hijos)
    return lista


def _ventanas(x, d):
    """The mapped top-level windows by title. Menus and tooltips are left
    out: GTK names them after the program too, as the main window is."""
    ventanas = {}
    for hijo, a in _hijos_de_la_raiz(x, d):
        if a.override_redirect or a.map_state != 2:
            continue
        nombre = ctypes.c_char_p()
        if x.XFetchName(d, hijo, ctypes.byref(nombre)) and nombre.value:
            ventanas[nombre.value.decode(errors="replace")] = hijo
            x.XFree(ctypes.cast(nombre, ctypes.c_void_p))
    return ventanas


def _ventana(x, d, titulo):
    """The top-level window with this title; there must be one."""
    ventana = _ventanas(x, d).get(titulo)
    if ventana is None:
        raise RuntimeError(f"no hay ventana {titulo!r}")
    return ventana


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def emergentes():
    """How many pop-up windows (menus, tooltips) are on screen."""
    with _pantalla() as (x, d):
        return sum(1 for _, a in _hijos_de_la_raiz(x, d) if a.override_redirect and a.map_state == 2)


def raton(titulo, acciones, alto_vista=None):
    """Real mouse input through the X server's test extension, as a mouse
    gives it, in the top-level window with this title. Each action is
    ("mover", x, y), ("pulsar", boton), ("soltar", boton) or ("esperar", ms);
    x and y are pixels from the window's top-left corner or, given the web
    view's height, from the web view's (it fills the window under the menu
    bar). Without x and y, "centro" moves to the window's centre."""
    xt = ctypes.CDLL("libXtst.so.6")
    xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xt.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    with _pantalla() as (x, d):
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        ventana = _ventana(x, d, titulo)
        a = XWindowAttributes()
        x.XGetWindowAttributes(d, ventana, ctypes.byref(a))
        rx, ry, hijo = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x.XTranslateCoordinates(d, ventana, x.XDefaultRootWindow(d), 0, 0, ctypes.byref(rx), ctypes.byref(ry),
                                ctypes.byref(hijo))
        arriba = ry.value + (a.height - alto_vista if alto_vista is not None else 0)
        for accion in acciones:
            if accion[0] == "centro":
                xt.XTestFakeMotionEvent(d, -1, rx.value + a.width // 2, ry.value + a.height // 2, 0)
            elif accion[0] == "mover":
                xt.XTestFakeMotionEvent(d, -1, rx.value + int(accion[1]), arriba + int(accion[2]), 0)
            elif accion[0] in ("pulsar", "soltar"):
                xt.XTestFakeButtonEvent(d, accion[1], accion[0] == "pulsar", 0)
            elif accion[0] == "esperar":
                x.XFlush(d)
                time.sleep(accion[1] / 1000)
            x.XFlush(d)


def teclas_reales(*nombres):
    """Real key presses through the X server's test extension, to whatever
    window has the keyboard (a native dialog, which WebDriver cannot reach).
    Each name is an X keysym's: "Return", "Escape", "a"."""
    xt = ctypes.CDLL("libXtst.so.6")
    xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    with _pantalla() as (x, d):
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        for nombre in nombres:
            codigo = x.XKeysymToKeycode(d, x.XStringToKeysym(nombre.encode()))
            for pulsada in (1, 0):
                xt.XTestFakeKeyEvent(d, codigo, pulsada, 0)
                x.XFlush(d)
                time.sleep(0.05)


def texto_en_pantalla(titulo, carpeta):
    """The words on the screen where the top-level window with this title
    lies, as Tesseract reads a capture of it (the windows over it included:
    a dialog's own question). One thread: under load several only wait for
    one another."""
    with _pantalla() as (x, d):
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        ventana = _ventana(x, d, titulo)
        a = XWindowAttributes()
        x.XGetWindowAttributes(d, ventana, ctypes.byref(a))
        rx, ry, hijo = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x.XTranslateCoordinates(d, ventana, x.XDefaultRootWindow(d), 0, 0, ctypes.byref(rx), ctypes.byref(ry),
                                ctypes.byref(hijo))
    imagen = os.path.join(carpeta, "pantalla.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{a.width}x{a.height}+{rx.value}+{ry.value}", "+repage",
                    imagen], check=True, capture_output=True, timeout=60)
    r = subprocess.run(["tesseract", imagen, "-", "-l", "eng"], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return r.stdout, imagen


def clic_derecho_en_el_centro(titulo):
    """A real right click at the centre of the top-level window with this title."""
    raton(titulo, [("centro",), ("esperar", 50), ("pulsar", 3), ("esperar", 50), ("soltar", 3)])


def dar_tamano(titulo, ancho, alto):
    """Sets the size of the top-level window with this title (no window
    manager runs on the test display to refuse or change it)."""
    with _pantalla() as (x, d):
        x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
        x.XResizeWindow(d, _ventana(x, d, titulo), ancho, alto)
        x.XFlush(d)


def ventana_de(titulo):
    """The X id of the top-level window with this title."""
    with _pantalla() as (x, d):
        return _ventana(x, d, titulo)


def titulos():
    """The titles of the top-level windows on the display."""
    with _pantalla() as (x, d):
        return set(_ventanas(x, d))


def pedir_cierre(titulo):
    """Sends WM_DELETE_WINDOW to the top-level window with this title."""
    with _pantalla() as (x, d):
        ventana = _ventana(x, d, titulo)
        evento = XEvent()
        evento.xclient.type = 33  # ClientMessage
        evento.xclient.window = ventana
        evento.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        evento.xclient.format = 32
        evento.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, ventana, 0, 0, ctypes.byref(evento))
        x.XFlush(d)


def terminado(pid):
    if pid is None or not os.path.exists(f"/proc/{pid}"):
        return True
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def hijos_de(pid):
    """The pids of the processes whose parent is `pid`, with their names."""
    hijos = {}
    for entrada in os.listdir("/proc"):
        if not entrada.isdigit():
            continue
        try:
            with open(f"/proc/{entrada}/stat") as f:
                cabeza, resto = f.read().rsplit(")", 1)
            if int(resto.split()[1]) == pid:
                hijos[int(entrada)] = cabeza.split("(", 1)[1]
        except (OSError, ValueError, IndexError):
            continue
    return hijos


# --- the checks --------------------------------------------------------------

class Actualizar:
    """The updater's counterpart for the real application: the loopback HTTPS
    server of tests/actualizador/servidor.py, a throwaway minisign key, and the
    file that points the application's updater at them (and at a stand-in
    program to replace)."""

    def __init__(self, carpeta):
        self.carpeta = os.path.join(carpeta, "actualizar")
        os.makedirs(self.carpeta)
        guion = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "actualizador", "servidor.py")
        self.servidor = subprocess.Popen([sys.executable, guion, self.carpeta], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        self.url = f"https://127.0.0.1:{int(self.servidor.stdout.readline())}/"
        self.clave = os.path.join(self.carpeta, "clave")
        subprocess.run(["minisign", "-G", "-W", "-p", self.clave + ".pub", "-s", self.clave + ".key"], check=True,
                       capture_output=True)
        programa = os.path.join(self.carpeta, "instalado")
        with open(programa, "w") as f:
            f.write("viejo")
        self.ajustes = os.path.join(self.carpeta, "ajustes.json")
        with open(self.ajustes, "w") as f:
            json.dump({"endpoints": [self.url + "latest.json"], "autoridades": os.path.join(self.carpeta, "servidor.crt"),
                       "clave_publica": base64.b64encode(open(self.clave + ".pub", "rb").read()).decode(),
                       "programa": programa}, f)

    def firmar(self, archivo, version):
        subprocess.run(["minisign", "-S", "-s", self.clave + ".key", "-m", archivo, "-t", "version:" + version],
                       check=True, capture_output=True)
        return open(archivo + ".minisig").read()

    def publicar(self, version, alterado=False):
        web = os.path.join(self.carpeta, "web")
        paquete = os.path.join(web, "qel-pdf-" + version)
        with open(paquete, "w") as f:
            f.write("nuevo " + version)
        firma = base64.b64encode(self.firmar(paquete, version).encode()).decode()
        anuncio = os.path.join(web, "latest.json")
        with open(anuncio, "w") as f:
            json.dump({"version": version, "notes": "Mejoras.", "pub_date": "2026-03-01T12:00:00Z",
                       "platforms": {"linux-" + platform.machine(): {"url": self.url + "qel-pdf-" + version, "signature": firma}}}, f)
        self.firmar(anuncio, version)
        if alterado:
            with open(anuncio, "a") as f:
                f.write(" ")

    def cerrar(self):
        self.servidor.stdin.close()
        self.servidor.wait(timeout=20)


class Arnes:
    def __init__(self, wd, ejecutable, salida, real, driver_pid, carpeta, pdfs=(), actualizar=None):
        self.actualizar = actualizar
        self.wd, self.ejecutable, self.salida, self.real = wd, ejecutable, salida, real
        self.driver_pid, self.carpeta, self.pdfs = driver_pid, carpeta, list(pdfs)
        self.pasadas, self.falladas = 0, 0

    def comprobar(self, nombre, condicion, detalle=""):
        if condicion:
            self.pasadas += 1
            print(f"ok     {nombre}")
        else:
            self.falladas += 1
            print(f"FALLO  {nombre}: {detalle}")

    def pid_de_la_aplicacion(self):
        objetivo = os.path.realpath(self.ejecutable)
        for pid in hijos_de(self.driver_pid):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == objetivo:
                    return pid
            except OSError:
                continue
        return None

    def pagina_cargada(self):
        """Waits for the window's own page to have loaded and returns its
        address, state, bridge type, title and whether the bridge is frozen.
        The window loads its page once it is first drawn, so a session may
        begin on the web view's empty document."""
        def leer():
            return self.wd.guion("return [location.href, document.readyState, typeof window.__qel, document.title,"
                                 " Object.isFrozen(window.__qel)]")
        esperar(lambda: (lambda v: v[0] == ORIGEN + "/index.html" and v[1] == "complete")(leer()))
        return leer()

    def pagina(self):
        estado = self.pagina_cargada()
        self.comprobar("la página propia carga con el puente",
                       estado and estado[0] == ORIGEN + "/index.html" and estado[2] == "object" and estado[4],
                       estado)
        self.comprobar("idioma del sistema", self.wd.guion("return navigator.language") == "es-ES",
                       self.wd.guion("return [navigator.language, navigator.languages]"))
        # Read back by the next run: the page keeps its settings (the language
        # among them) in its own storage.
        self.wd.guion("localStorage.setItem('qel-pdf.prueba-ventana', 'guardado'); return null")

    def politica(self):
        r = self.wd.guion_async("""
            const listo = arguments[arguments.length - 1];
            const violaciones = [];
            document.addEventListener("securitypolicyviolation",
                (e) => violaciones.push(e.effectiveDirective + " " + e.blockedURI));
            const s = document.createElement("script");
            s.textContent = "window.__enLinea = true";
            document.head.appendChild(s);
            const cargar = (src) => new Promise((fin) => {
                const i = new Image();
                i.onload = () => fin("cargada");
                i.onerror = () => fin("rechazada");
                i.src = src;
            });
            const punto = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
            // The policy's report comes as its own event after the refusal:
            // waited for, within a bound.
            const informada = () => violaciones.some((v) => v.startsWith("img-src"));
            const hasta = Date.now() + 30000;
            Promise.all([cargar("https://example.com/qel.png"), cargar(punto)]).then(([ajena, datos]) => {
                const fin = () => listo({enLinea: window.__enLinea === true, ajena, datos, violaciones});
                const mirar = () => (informada() || Date.now() > hasta ? fin() : setTimeout(mirar, 50));
                mirar();
            });
        """)
        self.comprobar("un guion en línea no corre", not r["enLinea"], r)
        self.comprobar("una imagen ajena se rechaza por la política",
                       r["ajena"] == "rechazada" and any(v.startswith("img-src") and "example.com" in v
                                                         for v in r["violaciones"]), r)
        self.comprobar("una imagen data: carga", r["datos"] == "cargada", r)

    def navegacion(self):
        self.wd.guion("setTimeout(() => { location.href = 'https://example.com/'; }, 0); return null")
        time.sleep(1.5)
        self.comprobar("no se navega fuera de la página", self.wd.guion("return location.href") == ORIGEN + "/index.html",
                       self.wd.guion("return location.href"))
        # Other content in a frame would see the bridge's message handler: it
        # must not get to run there (the navigation policy and the page's own
        # policy both stand in its way).
        r = self.wd.guion_async('''
            const listo = arguments[arguments.length - 1];
            const marco = document.createElement("iframe");
            marco.src = "data:text/html,<script>window.webkit.messageHandlers.qel.postMessage("
                + "JSON.stringify({tipo: 'invoke', nombre: 'plataforma', args: {}}))"
                + ".then((r) => parent.postMessage('puente ' + r, '*'),"
                + " (e) => parent.postMessage('rechazo ' + e.message, '*'))"
                + "</script>";
            const oir = (e) => { removeEventListener("message", oir); marco.remove(); listo(String(e.data)); };
            addEventListener("message", oir);
            document.body.appendChild(marco);
            setTimeout(() => { removeEventListener("message", oir); marco.remove(); listo(null); }, 1500);
        ''')
        self.comprobar("un marco de otro origen no llega al puente", r is None or r == "rechazo origen no permitido", r)

    def servicios(self):
        r = promesa(self.wd, "window.__qel.invoke('no_existe_esta_orden', {})")
        self.comprobar("una orden desconocida se rechaza con texto",
                       r.get("error") == "command no_existe_esta_orden not found", r)
        r = promesa(self.wd, "window.__qel.servicio('version')")
        self.comprobar("versión", r.get("ok") == "0.2.1", r)
        r = promesa(self.wd, "window.__qel.servicio('abrir_url', {url: 'file:///etc/passwd'})")
        self.comprobar("abrir_url rechaza lo que no es https", isinstance(r.get("error"), str), r)
        r = promesa(self.wd, "window.__qel.servicio('x'.repeat(1000000))")
        self.comprobar("un servicio desconocido de un megabyte se cita corto",
                       isinstance(r.get("error"), str) and len(r["error"]) < 300, len(str(r)))
        r = promesa(self.wd, "window.__qel.servicio('dialogo_abrir', {multiple: true, filtros: [{nombre: 'PDF', extensiones: ['pdf']}]})")
        self.comprobar("diálogo de abrir contestado por la prueba", r.get("ok") == ["/tmp/a.pdf", "/tmp/B.PDF"], r)
        r = promesa(self.wd, "window.__qel.servicio('dialogo_guardar', {ruta: '/tmp/salida.pdf'})")
        self.comprobar("diálogo de guardar cancelado", r == {"ok": None}, r)
        menu = {"menus": [{"titulo": "Archivo", "items": [
            {"id": "abrir", "texto": "Abrir…", "atajo": "CmdOrCtrl+O"}, {"predef": "Separator"},
            {"id": "miniaturas", "texto": "Miniaturas", "marcado": True}, {"predef": "CloseWindow"}]},
            {"titulo": "Edición", "items": [{"predef": "Copy"}, {"predef": "SelectAll"}]}]}
        alto = self.wd.guion("return window.innerHeight")
        r = promesa(self.wd, "window.__qel.servicio('menu', arguments[0])", menu)
        self.comprobar("la barra de menús se construye", r == {"ok": None}, r)
        # The window holds the menu's place from the start: the page keeps its
        # height, and so its place, when the page's menu arrives.
        cambio = esperar(lambda: self.wd.guion("return window.innerHeight") != alto, plazo=1.5)
        self.comprobar("la página no se mueve al llegar el menú", not cambio,
                       (alto, self.wd.guion("return window.innerHeight")))
        r = promesa(self.wd, "window.__qel.servicio('menu', {menus: [{titulo: 'X', items: [{predef: 'Nada'}]}]})")
        self.comprobar("un menú no válido se rechaza con texto", isinstance(r.get("error"), str), r)

    def ida_y_vuelta(self):
        args = {"a": [1, "ñ", None], "b": {"c": True}}
        self.comprobar("resultado de una orden", promesa(self.wd, "window.__qel.invoke('eco', arguments[0])", args)
                       == {"ok": args})
        r = promesa(self.wd, "window.__qel.invoke('fallar', {})")
        self.comprobar("rechazo con objeto, tal cual", r == {"error": {"detalle": "x.pdf", "tipo": "NotFound"}}, r)
        r = promesa(self.wd, "window.__qel.invoke('fallar_texto', {})")
        self.comprobar("rechazo con texto, tal cual",
                       r == {"error": "invalid args `ruta` for command `fallar_texto`: falta"}, r)
        r = promesa(self.wd, "window.__qel.invoke('sin_respuesta', {})")
        self.comprobar("una orden que no contesta se rechaza", isinstance(r.get("error"), str), r)
        r = self.wd.guion_async("""
            const listo = arguments[arguments.length - 1];
            const q = window.__qel, recibidos = [];
            const avance = q.canal((m) => recibidos.push(m.hecho));
            q.invoke("con_avance", {total: 200, avance}).then(
                (r) => listo({r, vistos: recibidos.slice()}), (e) => listo({e}));
        """)
        esperado = list(range(1, 201))
        self.comprobar("los avisos llegan en orden y antes de la respuesta",
                       r.get("r") == 200 and r.get("vistos") == esperado, r)

    def robustez(self):
        """What the page may throw at the bridge: it answers, and lives on."""
        # The shell's answer to a message is the message of the promise's
        # rejection: an envelope of the call's answer, or the text of its
        # refusal of the message.
        directo = "window.webkit.messageHandlers.qel.postMessage(%s).then(() => null, (e) => { throw e.message; })"
        for nombre, mensaje in [("un mensaje que no es texto", "42"), ("un texto que no es JSON", "'{'"),
                                ("un mensaje sin nombre", "JSON.stringify({tipo: 'invoke'})"),
                                ("un tipo desconocido", "JSON.stringify({tipo: 'otro', nombre: 'eco'})")]:
            r = promesa(self.wd, directo % mensaje)
            self.comprobar(f"{nombre} se rechaza", isinstance(r.get("error"), str) and not r["error"].startswith("{"),
                           r)
        directo = directo.replace("throw e.message", "return JSON.parse(e.message)")
        r = promesa(self.wd, (directo % "arguments[0]"),
                    '{"tipo":"invoke","nombre":"plataforma","args":' + "[" * 100000 + "]" * 100000 + "}")
        self.comprobar("argumentos anidados muy hondo no tumban la ventana",
                       r == {"ok": {"ok": True, "n": 0, "valor": "linux"}}, str(r)[:300])
        r = promesa(self.wd, (directo % "arguments[0]"),
                    '{"tipo":"escucha","nombre":"x","args":' + "[" * 100000 + "]" * 100000 + "}")
        self.comprobar("una escucha con argumentos anidados muy hondo no tumba la ventana",
                       r == {"ok": {"ok": True, "n": 0, "valor": None}}, str(r)[:300])
        menu = '{"titulo":"x","items":[' * 100000 + ']}' * 100000
        r = promesa(self.wd, (directo % "arguments[0]"),
                    '{"tipo":"servicio","nombre":"menu","args":{"menus":[' + menu + ']}}')
        self.comprobar("un menú anidado muy hondo se rechaza con texto",
                       r.get("ok", {}).get("ok") is False and isinstance(r["ok"].get("valor"), str), str(r)[:300])
        r = promesa(self.wd, "Promise.all(Array.from({length: 2000}, (_, i) => window.__qel.invoke('eco', {i})))"
                             ".then((v) => v.every((x, i) => x.i === i))")
        self.comprobar("dos mil llamadas a la vez, cada una con su respuesta", r == {"ok": True}, r)
        r = promesa(self.wd, "window.__qel.invoke('eco', {s: 'ñ'.repeat(4 << 20)}).then((v) => v.s === 'ñ'.repeat(4 << 20))")
        self.comprobar("una carga de 8 MiB va y vuelve entera", r == {"ok": True}, r)
        r = promesa(self.wd, "window.__qel.invoke('latin1', {})")
        self.comprobar("una respuesta que no es UTF-8 llega legible",
                       r == {"error": {"detalle": "caf\ufffd.pdf", "tipo": "NotFound"}}, r)
        r = promesa(self.wd, "window.__qel.invoke('plataforma')")
        self.comprobar("la ventana sigue contestando", r == {"ok": "linux"}, r)

    def respuestas_tardias(self):
        """Answers that come after the web view dropped its idle script
        context, ten seconds after the page's last message (a person in a save
        dialog, a long conversion): a command and a dialog answered 15 s late,
        the same answer again at once, and then the window idle until the
        context that answer brought is dropped too. The window answers all
        along. Answers once built for such a call in the context of the call
        left the window's script engine pointing into freed memory, and the
        window died of it later."""
        self.dialogos(espera_ms=15000, dialogo_guardar="/tmp/tarde.pdf")
        r = promesa(self.wd, "Promise.all([window.__qel.invoke('lenta', {ms: 15000}),"
                             " window.__qel.servicio('dialogo_guardar', {})])"
                             ".then((v) => window.__qel.invoke('lenta', {ms: 0}).then((w) => [...v, w]))")
        self.dialogos(espera_ms=0, dialogo_guardar=None)
        self.comprobar("una orden y un diálogo contestados 15 s tarde llegan", r == {"ok": [True, "/tmp/tarde.pdf", True]},
                       r)
        time.sleep(12)
        r = promesa(self.wd, "window.__qel.invoke('eco', {tras: 'la espera'})")
        self.comprobar("la ventana sigue contestando tras las respuestas tardías", r == {"ok": {"tras": "la espera"}}, r)

    def evento(self):
        carga = {"a": [1, "ñ"], "b": None}
        r = self.wd.guion_async("""
            const listo = arguments[arguments.length - 1];
            const q = window.__qel;
            const dejar = q.listen("prueba", (c) => { dejar(); listo(c); });
            q.invoke("emitir", {evento: "prueba", carga: arguments[0]});
        """, carga)
        self.comprobar("un evento llega a quien escucha", r == carga, r)

    def imagen(self):
        r = self.wd.guion_async("""
            const listo = arguments[arguments.length - 1];
            const cargar = (src) => new Promise((fin) => {
                const i = new Image();
                i.onload = () => fin([i.naturalWidth, i.naturalHeight]);
                i.onerror = () => fin("error");
                i.src = src;
            });
            Promise.all([cargar("qelpdf://localhost/pagina/1/0?escala=1.00"),
                         cargar("qelpdf://localhost/pagina/9/9")]).then(listo);
        """)
        self.comprobar("una imagen qelpdf carga", r[0] == [120, 160], r)
        self.comprobar("un error del esquema llega como error de imagen", r[1] == "error", r)

    def lector(self):
        """The application opens the PDF named on its command line and shows
        its pages as images from the qelpdf scheme."""
        paginas = esperar(lambda: self.wd.guion("""
            const imagenes = [...document.querySelectorAll('.pagina:not(.pagina-cargando) img')]
                .filter((i) => i.src.startsWith('qelpdf:'));
            const cargadas = imagenes.filter((i) => i.complete && i.naturalWidth > 0);
            return cargadas.length > 0 ? cargadas.map((i) => [i.src, i.naturalWidth]) : null"""))
        self.comprobar("el PDF de la línea de órdenes abre y muestra sus páginas", paginas, paginas)
        # Loaded is not yet painted: wait for the decoded images and two frames.
        self.wd.guion_async("""
            const listo = arguments[arguments.length - 1];
            const imagenes = [...document.querySelectorAll('.pagina img')];
            Promise.all(imagenes.map((i) => i.decode().catch(() => null))).then(() =>
                requestAnimationFrame(() => requestAnimationFrame(() => listo(null))));""")
        time.sleep(1)
        self.guardar_captura("lector.png", "captura del lector")

    def lector_teclado(self):
        """The reader as a new user meets it: the viewer has the keyboard once
        the document shows and after a jump from the page field, Select All
        selects nothing of the interface, and a page image has no context menu
        that would show the scheme's addresses."""
        foco = "return document.activeElement?.classList.contains('visor') || null"
        desplazado = "return document.querySelector('.visor').scrollTop"
        self.comprobar("el visor tiene el teclado al abrirse el documento",
                       esperar(lambda: self.wd.guion(foco)), self.wd.guion("return document.activeElement?.outerHTML.slice(0, 200)"))
        self.wd.teclas(PAGINA_ABAJO)
        self.comprobar("Av Pág desplaza las páginas sin hacer clic en ellas",
                       esperar(lambda: self.wd.guion(desplazado) > 0 or None), self.wd.guion(desplazado))

        self.wd.clic(self.wd.elemento(".cinta-pagina input"))
        self.wd.teclas(FIN, BORRAR, BORRAR, BORRAR, "1", ENTRAR)
        self.comprobar("tras saltar desde el campo de página el teclado vuelve al visor",
                       esperar(lambda: self.wd.guion(foco)), self.wd.guion("return document.activeElement?.outerHTML.slice(0, 200)"))

        seleccion = "return window.getSelection().toString()"
        self.wd.guion("document.querySelector('.visor').focus(); return null")
        self.wd.teclas((CONTROL, "a"))
        con_teclas = self.wd.guion(seleccion)
        self.wd.guion("document.execCommand('selectAll'); return null")
        con_menu = self.wd.guion(seleccion)
        self.comprobar("Seleccionar todo no selecciona la interfaz", con_teclas == "" and con_menu == "",
                       [con_teclas[:200], con_menu[:200]])
        self.wd.guion("window.getSelection().removeAllRanges(); return null")

        self.wd.guion("window.__menu = null; document.addEventListener('contextmenu', (e) =>"
                      " { window.__menu = e.target.closest('.pagina') ? 'pagina' : e.target.tagName; }); return null")
        antes = emergentes()
        clic_derecho_en_el_centro("QEL PDF")
        donde = esperar(lambda: self.wd.guion("return window.__menu"))
        time.sleep(1)
        despues = emergentes()
        if despues > antes:
            self.wd.teclas(ESCAPE)
        self.comprobar("una imagen de página no abre menú contextual", donde == "pagina" and despues == antes,
                       [donde, antes, despues])

    def edicion(self):
        """The editing layer and its style bar over a real page: the Edit
        ribbon tab, a paragraph of the page opened for rewriting, the Noto
        web fonts served under the page's policy, and a screenshot; then back
        to reading."""
        self.wd.guion("[...document.querySelectorAll('.cinta-pestana')].find((b) => b.textContent === 'Editar').click();"
                      " return null")
        pistas = esperar(lambda: self.wd.guion("return document.querySelectorAll('.capa-editar .ed-pista').length || null"))
        self.comprobar("en modo Editar la página ofrece sus párrafos", pistas, pistas)
        self.wd.guion("document.querySelector('.ed-pista').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
                      " return null")
        escribiendo = esperar(lambda: self.wd.guion(
            "const a = document.querySelector('textarea.capa-texto');"
            " return a && a === document.activeElement ? a.value : null"))
        barra = self.wd.guion("return document.querySelector('.propiedades')?.textContent ?? ''")
        self.comprobar("doble clic abre el párrafo con su texto y la barra de estilo",
                       bool(escribiendo) and "Texto seleccionado" in barra, [escribiendo, barra[:120]])
        letras = promesa(self.wd, "document.fonts.load('700 12px \"Noto Serif\"').then((f) => f.length)")
        self.comprobar("las letras Noto de la edición cargan bajo la política de la página",
                       letras.get("ok", 0) > 0, letras)
        time.sleep(1)
        self.guardar_captura("edicion.png", "captura de la edición")
        self.wd.teclas(ESCAPE)
        self.wd.guion("[...document.querySelectorAll('.cinta-pestana')].find((b) => b.textContent === 'Inicio').click();"
                      " return null")
        self.comprobar("de vuelta a la lectura sin la capa de edición",
                       esperar(lambda: self.wd.guion("return !document.querySelector('.capa-editar') || null")))

    # --- the window as a person points at it --------------------------------

    def vista(self, acciones):
        """Real mouse input in the web view (see `raton`)."""
        raton("QEL PDF", acciones, self.wd.guion("return innerHeight"))

    def centro(self, css):
        return self.wd.guion("const e = document.querySelector(arguments[0]); if (!e) return null;"
                             " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]",
                             css)

    def clic_real(self, css):
        """A real click at the centre of the element, then two frames."""
        punto = self.centro(css)
        if punto is None:
            raise RuntimeError(f"no hay {css}")
        self.vista([("mover", *punto), ("esperar", 60), ("pulsar", 1), ("esperar", 60), ("soltar", 1)])
        self.cuadros()

    def arrastre_real(self, puntos):
        (x0, y0), resto = puntos[0], puntos[1:]
        acciones = [("mover", x0, y0), ("esperar", 60), ("pulsar", 1)]
        for x, y in resto:
            acciones += [("esperar", 40), ("mover", x, y)]
        self.vista(acciones + [("esperar", 60), ("soltar", 1)])
        self.cuadros()

    def cuadros(self):
        self.wd.guion_async("const listo = arguments[arguments.length - 1];"
                            " requestAnimationFrame(() => requestAnimationFrame(() => listo(null)));")

    # The page's layout as it matters to a person: the ribbon's height, how
    # many rows its tools take, the bars whose content does not fit (cut off
    # at their edge), and where the first page shown lies.
    MEDIDAS = """
        const alto = (s) => document.querySelector(s)?.getBoundingClientRect().height ?? null;
        const filas = new Set([...document.querySelectorAll('.cinta-herramienta')]
            .map((b) => Math.round(b.getBoundingClientRect().top))).size;
        const cortadas = ['.barra', '.cinta-cabeza', '.cinta-herramientas', '.propiedades', '.firmar-barra',
                          '.banda-firmas'].filter((s) => {
            const e = document.querySelector(s);
            return e && e.scrollWidth > e.clientWidth + 1;
        });
        const pagina = document.querySelector('.visor .pagina');
        return {cinta: alto('.cinta'), filas, cortadas, ancho: innerWidth, alto: innerHeight,
                pagina: pagina ? Math.round(pagina.getBoundingClientRect().top * 10) / 10 : null};
    """

    def medir(self):
        return self.wd.guion(self.MEDIDAS)

    def a_la_cinta(self, nombre):
        # A copy just saved may open in a tab of its own, whose ribbon comes
        # once it has loaded.
        css = esperar(lambda: self.wd.guion(
            "const b = [...document.querySelectorAll('.cinta-pestana')].find((b) =>"
            " b.textContent === arguments[0]); if (!b) return null;"
            " b.id = b.id || 'cinta-' + arguments[0]; return '#' + b.id", nombre))
        self.clic_real(css)
        return esperar(lambda: self.wd.guion("return document.querySelector('.cinta-pestana[aria-selected=true]')"
                                             "?.textContent") == nombre or None)

    def disposicion(self):
        """What a person meets pointing at the page with a real mouse: at
        1280×860 every ribbon tab keeps one row of tools and one height;
        choosing each editing tool and selecting what was drawn leaves the
        page where it was; at the smallest window (720×480) the ribbon and the
        bars still fit; a resting pointer gets the page's own tooltip, which
        a click takes away, and never a native one. Done on a copy in a tab of
        its own, closed at the end without saving."""
        copia = os.path.join(self.carpeta, "disposicion.pdf")
        shutil.copyfile(self.pdfs[0], copia)
        dar_tamano("QEL PDF", 1280, 860)
        esperar(lambda: self.wd.guion("return innerWidth") == 1280 or None)
        abierta = self.abrir_en_pestana(copia)
        self.comprobar("disposición: la copia abre en su pestaña", abierta)
        if not abierta:
            return

        cintas = ["Inicio", "Organizar", "Firmar", "Editar", "Convertir"]
        medidas = {}
        for nombre in cintas:
            self.a_la_cinta(nombre)
            medidas[nombre] = self.medir()
        altos = {m["cinta"] for m in medidas.values()}
        self.comprobar("a 1280×860 la cinta tiene una fila de herramientas y la misma altura en cada pestaña",
                       len(altos) == 1 and all(m["filas"] == 1 and not m["cortadas"] for m in medidas.values()),
                       medidas)
        self.posiciones_al_editar()
        self.ayuda_al_apuntar()

        dar_tamano("QEL PDF", 720, 480)
        minima = esperar(lambda: self.wd.guion("return innerWidth") == 720 or None)
        for nombre in cintas:
            self.a_la_cinta(nombre)
            m = self.medir()
            self.comprobar(f"a 720×480 la cinta {nombre} cabe en una fila con la misma altura, y sus barras caben",
                           minima and m["filas"] == 1 and not m["cortadas"] and m["cinta"] in altos, m)
            if nombre in ("Firmar", "Editar"):
                self.guardar_captura(f"minima-{nombre.lower()}.png", f"captura de {nombre} a 720×480")
        # The widest bars: a text box selected in Editar, a placed signature's
        # would need a library entry (checked by the signing run).
        self.a_la_cinta("Editar")
        self.clic_real(".cinta-herramienta[data-herramienta=agregarTexto]")
        punto = self.wd.guion("const r = document.querySelector('.visor .pagina').getBoundingClientRect();"
                              " return [r.left + 40, r.top + 40]")
        self.vista([("mover", *punto), ("esperar", 60), ("pulsar", 1), ("esperar", 60), ("soltar", 1)])
        esperar(lambda: self.wd.guion("return document.activeElement?.tagName === 'TEXTAREA' || null"))
        self.wd.teclas("Ω")
        m = self.medir()
        self.comprobar("a 720×480 la barra de estilo de un texto elegido cabe", not m["cortadas"], m)
        self.guardar_captura("minima-texto.png", "captura de un texto elegido a 720×480")
        self.wd.teclas(ESCAPE)
        dar_tamano("QEL PDF", 1280, 860)
        esperar(lambda: self.wd.guion("return innerWidth") == 1280 or None)

        # Documents opened later start in the mode of the ribbon tab chosen last.
        self.separar_quieto()
        self.a_la_cinta("Inicio")
        self.comprobar("disposición: la copia se cierra sin guardar", self.cerrar_pestana("disposicion.pdf"))
        self.busqueda_visible()
        self.acierto_con_zoom()
        self.firmado_en_modo_firmar()
        self.tapa_en_una_celda()

    def tapa_en_una_celda(self):
        """A removing cover dragged with the mouse inside one cell of a
        LibreOffice letter's table, at the zoom the window opens it with,
        saved: the copy keeps every border of the table, stroke for stroke,
        and loses the word under the cover."""
        tabla = self.copia_en_pestana("productor_tabla.pdf", "tabla.pdf", "tabla: el documento abre")
        if not tabla:
            return
        bbox = subprocess.run(["pdftotext", "-bbox", tabla, "-"], capture_output=True, text=True).stdout
        celda = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">Standing<', bbox)
        x0, y0, x1, y1 = (float(v) for v in celda.groups())
        self.a_la_cinta("Editar")
        self.clic_real(".cinta-herramienta[data-herramienta=tapar]")
        izquierda, arriba, ancho = self.wd.guion(
            "const r = document.querySelector('.visor .pagina').getBoundingClientRect(); return [r.left, r.top, r.width]")
        zoom = ancho / float(tamanos(tabla)[0].split()[0])
        en = lambda x, y: (izquierda + x * zoom, arriba + y * zoom)
        self.arrastre_real([en(x0 - 1, y0 - 1), en((x0 + x1) / 2, (y0 + y1) / 2), en(x1 + 1, y1 + 1)])
        destino = os.path.join(self.carpeta, "tabla-editada.pdf")
        self.dialogos(dialogo_guardar=destino)
        esperar(lambda: self.wd.guion("return document.querySelector('.ed-tapa') ? true : null"))
        self.clic_real(".cinta-herramienta[data-herramienta=guardarEditado]")
        guardada = esperar(lambda: os.path.exists(destino) or None)
        self.dialogos(dialogo_guardar=None)
        trazos = lambda pdf: re.findall(r"<stroke_path[^>]*>", subprocess.run(
            ["mutool", "draw", "-F", "trace", "-o", "-", pdf, "1"], capture_output=True, text=True).stdout)
        texto = subprocess.run(["pdftotext", destino, "-"], capture_output=True, text=True).stdout if guardada else ""
        self.comprobar("una tapa dentro de una celda guarda la tabla con todos sus bordes y sin la palabra tapada",
                       guardada and trazos(destino) == trazos(tabla) and "Standing" not in texto,
                       (zoom, len(trazos(tabla)), len(trazos(destino)) if guardada else None, texto[:200]))
        self.guardar_captura("tabla-tapada.png", "captura de la tapa en una celda")
        self.wd.teclas(ESCAPE)
        self.a_la_cinta("Inicio")
        # The saved copy may have opened in a tab of its own: both close.
        activa = "return document.querySelector('.pestanas [aria-selected=true] .pestana-titulo')?.textContent ?? null"
        cerradas = True
        for _ in range(2):
            titulo = self.wd.guion(activa)
            if titulo in ("tabla.pdf", "tabla-editada.pdf"):
                cerradas = self.cerrar_pestana(titulo) and cerradas
        self.comprobar("tabla: sus pestañas se cierran sin guardar", cerradas and self.wd.guion(
            "return [...document.querySelectorAll('.pestana-titulo')].map((t) => t.textContent)") == ["render_anotado.pdf"],
                       self.wd.guion("return [...document.querySelectorAll('.pestana-titulo')].map((t) => t.textContent)"))

    def abrir_en_pestana(self, ruta):
        """Opens a file through the open dialog (answered by the test file)
        and waits for its first page's image."""
        self.dialogos(dialogo_abrir=[ruta])
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('abrir')); return null")
        abierta = esperar(lambda: self.wd.guion(
            "const t = document.querySelector('.pestanas [aria-selected=true] .pestana-titulo');"
            " return t?.textContent === arguments[0] && document.querySelector('.visor .pagina img')?.complete"
            " || null", os.path.basename(ruta)))
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])
        return abierta

    def cerrar_pestana(self, titulo):
        """Closes the active tab, unsaved work discarded."""
        self.wd.teclas((CONTROL, "w"))
        # The tab goes, or the question about unsaved work comes first: the
        # wait ends on either, however long the page takes.
        estado = ("return document.querySelector('[role=alertdialog] .peligro') ? 'pregunta' :"
                  " ![...document.querySelectorAll('.pestana-titulo')].some((t) => t.textContent === arguments[0])"
                  " ? 'cerrada' : null")
        if esperar(lambda: self.wd.guion(estado, titulo)) == "pregunta":
            self.wd.guion("document.querySelector('[role=alertdialog] .peligro').click(); return null")
        return esperar(lambda: self.wd.guion(estado, titulo) == "cerrada" or None)

    def busqueda_visible(self):
        """The search bar never hides the hit it found: a word where the bar
        sits at the top of the page column sends the bar to the bottom; a word
        elsewhere leaves it at the top."""
        ruta = os.path.join(self.carpeta, "esquina.pdf")
        pdf_con_texto(ruta, [(40, 400, "centro"), (520, 20, "esquina")])
        if not self.abrir_en_pestana(ruta):
            self.comprobar("búsqueda: el documento abre", False)
            return
        self.wd.guion("document.querySelector('.visor').focus(); return null")
        self.wd.teclas((CONTROL, "f"))
        leer = """
            const a = document.querySelector('.resaltado-actual'), b = document.querySelector('.busqueda');
            if (!a || !b) return null;
            const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
            return {abajo: b.classList.contains('abajo'),
                    tapa: ra.left < rb.right && ra.right > rb.left && ra.top < rb.bottom && ra.bottom > rb.top};"""
        casos = [("esquina", True), ("centro", False)]
        for palabra, abajo in casos:
            self.wd.guion("const c = document.querySelector('.busqueda input'); c.focus(); c.select(); return null")
            self.wd.teclas(*palabra, ENTRAR)
            medida = esperar(lambda: (lambda m: m if m and m["abajo"] == abajo else None)(self.wd.guion(leer))) or self.wd.guion(leer)
            self.comprobar(f"búsqueda: la barra no tapa «{palabra}»" + (", y baja" if abajo else ", y queda arriba"),
                           isinstance(medida, dict) and medida["abajo"] == abajo and not medida["tapa"], medida)
        self.wd.teclas(ESCAPE)
        self.cerrar_pestana("esquina.pdf")

    def acierto_con_zoom(self):
        """At 200 % a hit low on a page lies far below the page's top and right
        of the view: Enter brings the hit's own box inside the view, clear of
        the search bar."""
        ruta = os.path.join(self.carpeta, "fondo.pdf")
        pdf_con_texto(ruta, [(40, 60, "arriba"), (520, 760, "fondo")])
        if not self.abrir_en_pestana(ruta):
            self.comprobar("búsqueda con zoom: el documento abre", False)
            return
        zoom = "return document.querySelector('.cinta-zoom')?.textContent ?? null"
        for _ in range(8):
            if self.wd.guion(zoom) == "200 %":
                break
            antes = self.wd.guion(zoom)
            self.wd.guion("window.__qel.__emitir('menu', JSON.stringify(arguments[0])); return null",
                          "acercar" if antes is None or int(antes.split()[0]) < 200 else "alejar")
            esperar(lambda: self.wd.guion(zoom) != antes or None)
        self.wd.guion("document.querySelector('.visor').focus(); return null")
        self.wd.teclas((CONTROL, "f"))
        self.wd.guion("const c = document.querySelector('.busqueda input'); c.focus(); c.select(); return null")
        self.wd.teclas(*"fondo", ENTRAR)
        leer = """
            const a = document.querySelector('.resaltado-actual'), v = document.querySelector('.visor'),
                  b = document.querySelector('.busqueda');
            if (!a || !v || !b) return null;
            const ra = a.getBoundingClientRect(), rv = v.getBoundingClientRect(), rb = b.getBoundingClientRect();
            const dentro = ra.top >= rv.top && ra.bottom <= rv.top + v.clientHeight
                && ra.left >= rv.left && ra.right <= rv.left + v.clientWidth;
            const tapa = ra.left < rb.right && ra.right > rb.left && ra.top < rb.bottom && ra.bottom > rb.top;
            return {dentro, tapa, acierto: [ra.left, ra.top, ra.right, ra.bottom],
                    visor: [rv.left, rv.top, rv.left + v.clientWidth, rv.top + v.clientHeight],
                    desplazado: [v.scrollLeft, v.scrollTop]};"""
        # The view scrolls, then the bar may move away from the hit: both
        # happen within a few frames of the answer.
        medida = esperar(lambda: (lambda m: m if m and m["dentro"] and not m["tapa"] else None)(self.wd.guion(leer))) or self.wd.guion(leer)
        self.comprobar("búsqueda a 200 %: Enter trae a la vista el acierto del pie de la página, sin taparlo",
                       self.wd.guion(zoom) == "200 %" and isinstance(medida, dict) and medida["dentro"]
                       and not medida["tapa"], (self.wd.guion(zoom), medida))
        self.guardar_captura("busqueda-zoom.png", "captura de un acierto a 200 %")
        self.wd.teclas(ESCAPE)
        self.cerrar_pestana("fondo.pdf")

    def separar_quieto(self):
        """The split dialog keeps its place while its options change its
        height: the range field a person is about to click stays where it
        was after a real click on "one file per range" (which hides the line
        with the number of files) and back."""
        self.a_la_cinta("Organizar")
        self.clic_real(".cinta-herramienta[data-herramienta=separar]")
        caja = ("const e = document.querySelector('.separar-rangos'); if (!e) return null;"
                " const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
        antes = esperar(lambda: self.wd.guion(caja))
        if not antes:
            self.comprobar("separar: el diálogo abre", False)
            return
        self.guardar_captura("separar.png", "captura del diálogo de separar")
        radios = "return [...document.querySelectorAll('.separar input[type=radio]')].map((r, i) => (r.id = 'sep-' + i))"
        ids = self.wd.guion(radios)
        for i in (2, 0):
            self.clic_real("#" + ids[i])
            elegido = self.wd.guion("return document.getElementById(arguments[0]).checked", ids[i])
            despues = self.wd.guion(caja)
            self.comprobar(f"separar: tras elegir la opción {i + 1} el campo de rangos sigue en su sitio",
                           elegido and despues == antes, (elegido, antes, despues))
        self.clic_real(".separar .dialogo-botones button:not(.principal)")
        self.comprobar("separar: Cancelar cierra el diálogo",
                       esperar(lambda: self.wd.guion("return document.querySelector('.separar') ? null : true")))

    def copia_en_pestana(self, fixture, nombre, comprobacion):
        """A copy of a fixture, named `nombre`, open in its own tab: its path;
        None, with `comprobacion` failed, when it does not open, and None
        without fixtures."""
        fixtures = os.environ.get("QEL_FIXTURES")
        if not fixtures:
            return None
        copia = os.path.join(self.carpeta, nombre)
        shutil.copyfile(os.path.join(fixtures, fixture), copia)
        if not self.abrir_en_pestana(copia):
            self.comprobar(comprobacion, False)
            return None
        return copia

    def firmado_en_firmar(self, comprobacion):
        """A copy of the signed fixture open in its own tab, in signing mode;
        false, with `comprobacion` failed, when it does not open, and false
        without fixtures."""
        if not self.copia_en_pestana("estampar_firmado.pdf", "firmado.pdf", comprobacion):
            return False
        self.a_la_cinta("Firmar")
        return True

    def firmado_en_modo_firmar(self):
        """A signed document in signing mode keeps most of the window's height
        for its pages: the banner, the properties bar and its notes over the
        pages leave them above three fifths of it."""
        if not self.firmado_en_firmar("firmado: el documento abre"):
            return
        medida = esperar(lambda: self.wd.guion("""
            const v = document.querySelector('.visor'), n = document.querySelector('.nota-modo');
            return v && n && document.querySelector('.banda-firmas') ?
                {visor: v.getBoundingClientRect().height, alto: innerHeight, nota: n.textContent} : null"""))
        self.comprobar("un documento firmado en el modo Firmar deja a sus páginas la mayor parte de la ventana",
                       medida and medida["visor"] > 0.6 * medida["alto"], medida)
        # With the signatures panel open too: the note, the panel and the
        # page column each keep their own box, and the column's visible
        # height is all of its height.
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('verificarFirmas')); return null")
        cajas = esperar(lambda: self.wd.guion("""
            const caja = (s) => { const e = document.querySelector(s); if (!e) return null;
                                  const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
            const n = caja('.notas-modo'), p = caja('.panel-verificacion'), v = caja('.visor');
            const visor = document.querySelector('.visor');
            return n && p && v && document.querySelector('.firma-entrada') ?
                {nota: n, panel: p, visor: v, alto: visor.clientHeight, ventana: innerHeight} : null"""))
        solapan = lambda a, b: a[0] < b[2] and a[2] > b[0] and a[1] < b[3] and a[3] > b[1]
        self.comprobar("firmado y con el panel de firmas: la nota y el panel no se tapan, ni tapan la página",
                       cajas and not solapan(cajas["nota"], cajas["panel"]) and not solapan(cajas["nota"], cajas["visor"])
                       and not solapan(cajas["panel"], cajas["visor"]), cajas)
        self.comprobar("firmado y con el panel de firmas: la altura visible de la página es la medida",
                       cajas and cajas["alto"] > 0.6 * cajas["ventana"] and cajas["visor"][3] <= cajas["nota"][1], cajas)
        self.guardar_captura("firmado-firmar.png", "captura de un documento firmado en el modo Firmar")
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('verificarFirmas')); return null")
        self.a_la_cinta("Inicio")
        self.cerrar_pestana("firmado.pdf")

    def posiciones_al_editar(self):
        """The first page stays where it is, to the pixel, while the tools
        are chosen one after another and what they make is selected."""
        self.a_la_cinta("Editar")
        esperar(lambda: self.wd.guion("return document.querySelector('.capa-editar') ? true : null"))
        self.cuadros()
        antes = self.medir()["pagina"]
        herramientas = ["agregarTexto", "editarTexto", "tapar", "resaltar", "subrayar", "tachar", "rectangulo", "linea",
                        "flecha", "lapiz", "nota"]
        for h in herramientas:
            self.clic_real(f".cinta-herramienta[data-herramienta={h}]")
            elegida = self.wd.guion("return document.querySelector('.cinta-herramienta[aria-pressed=true]')"
                                    "?.dataset.herramienta ?? null")
            despues = self.medir()["pagina"]
            self.comprobar(f"la página no se mueve al elegir {h}", elegida == h and despues == antes,
                           (elegida, antes, despues))
        caja = self.wd.guion("const r = document.querySelector('.visor .pagina').getBoundingClientRect();"
                             " return [r.left, r.top, r.width, r.height]")
        x, y, ancho, alto = caja
        en = lambda fx, fy: (x + ancho * fx, y + min(alto, 600) * fy)
        casos = [
            ("un rectángulo dibujado y elegido", "rectangulo", [en(0.2, 0.3), en(0.3, 0.35), en(0.4, 0.4)]),
            ("una tapa dibujada y elegida", "tapar", [en(0.5, 0.3), en(0.6, 0.35), en(0.7, 0.4)]),
            ("un texto nuevo elegido", "agregarTexto", [en(0.2, 0.6)]),
        ]
        for que, h, puntos in casos:
            self.clic_real(f".cinta-herramienta[data-herramienta={h}]")
            self.arrastre_real(puntos)
            elegido = esperar(lambda: self.wd.guion(
                "return document.querySelector('.propiedades-titulo')?.textContent ?? null"))
            despues = self.medir()["pagina"]
            self.comprobar(f"la página no se mueve con {que}", elegido and despues == antes, (elegido, antes, despues))
            self.wd.teclas(ESCAPE)
            self.cuadros()
        pista = self.wd.guion("return document.querySelector('.capa-editar .ed-pista') ? true : null")
        if pista:
            self.clic_real(".cinta-herramienta[data-herramienta=editarTexto]")
            self.clic_real(".capa-editar .ed-pista")
            escribiendo = esperar(lambda: self.wd.guion(
                "return document.activeElement?.classList.contains('capa-texto') || null"))
            despues = self.medir()["pagina"]
            self.comprobar("la página no se mueve al abrir un párrafo", escribiendo and despues == antes,
                           (escribiendo, antes, despues))
            self.wd.teclas(ESCAPE)
        self.guardar_captura("disposicion-editar.png", "captura de la edición tras elegir y dibujar")
        self.wd.teclas(ESCAPE)

    def ayuda_al_apuntar(self):
        """A pointer resting on a ribbon tool shows the page's tooltip with the
        tool's help; a click takes it away. No native tooltip window ever
        appears. (The tool shows and hides the side panel: a second click
        puts it back.)"""
        self.a_la_cinta("Inicio")
        css = ".cinta-herramienta[data-herramienta=miniaturas]"
        esperado = self.wd.guion("return document.querySelector(arguments[0]).title", css)
        antes = emergentes()
        self.vista([("mover", *self.centro(css))])
        visible = "const a = document.querySelector('.ayuda'); return a && !a.hidden ? a.textContent : null"
        texto = esperar(lambda: self.wd.guion(visible))
        nativas = emergentes()
        self.comprobar("el puntero quieto sobre una herramienta muestra su ayuda, sin ventana nativa",
                       texto == esperado and nativas == antes, (texto, esperado, antes, nativas))
        self.vista([("pulsar", 1), ("esperar", 60), ("soltar", 1)])
        oculta = esperar(lambda: self.wd.guion(visible) is None or None)
        time.sleep(1)
        self.comprobar("un clic quita la ayuda, y no vuelve mientras el puntero sigue ahí",
                       oculta and self.wd.guion(visible) is None and emergentes() == antes,
                       (self.wd.guion(visible), emergentes()))
        self.vista([("pulsar", 1), ("esperar", 60), ("soltar", 1), ("esperar", 60), ("mover", 5, 5)])

    def organizador(self):
        """The organizer of the open document: its grid shows the page images,
        has the keyboard, and turns and untouches a page with R and Ctrl+Z."""
        self.wd.clic(self.wd.elemento(".cinta-pestanas [role=tab]:nth-child(2)"))
        imagenes = esperar(lambda: self.wd.guion("""
            const imgs = [...document.querySelectorAll('.organizador .org-celda img')];
            const cargadas = imgs.filter((i) => i.complete && i.naturalWidth > 0 && i.src.startsWith('qelpdf:'));
            return imgs.length > 0 && cargadas.length === imgs.length ? imgs.length : null"""))
        self.comprobar("la cuadrícula del organizador muestra las imágenes de las páginas", imagenes, imagenes)
        foco = "return document.activeElement?.getAttribute('role') === 'listbox' || null"
        self.comprobar("la cuadrícula tiene el teclado", esperar(lambda: self.wd.guion(foco)),
                       self.wd.guion("return document.activeElement?.outerHTML.slice(0, 200)"))
        giro = "return document.querySelector('#org-0 img').style.transform"
        self.wd.teclas("\ue00d", "r")
        self.comprobar("R gira la página elegida", esperar(lambda: self.wd.guion(giro) == "rotate(90deg)" or None),
                       self.wd.guion(giro))
        self.wd.guion_async("""
            const listo = arguments[arguments.length - 1];
            Promise.all([...document.querySelectorAll('.org-celda img')].map((i) => i.decode().catch(() => null)))
                .then(() => requestAnimationFrame(() => requestAnimationFrame(() => listo(null))));""")
        time.sleep(1)
        self.guardar_captura("organizador.png", "captura del organizador")
        self.wd.teclas((CONTROL, "z"))
        self.comprobar("Ctrl+Z deshace el giro", esperar(lambda: self.wd.guion(giro) == "rotate(0deg)" or None),
                       self.wd.guion(giro))
        self.wd.clic(self.wd.elemento(".cinta-pestanas [role=tab]:nth-child(1)"))
        esperar(lambda: self.wd.guion("return document.querySelector('.visor') ? true : null"))

    def atajos(self):
        """One accelerator of each menu that has any reaches its action from
        the keyboard, and the keys the page keeps for itself stay there: Ctrl+Z
        in a text field undoes the typing, Ctrl+A in the organizer's grid
        selects its pages."""
        cinta = "return document.querySelector('.cinta-pestana[aria-selected=true]')?.textContent ?? null"
        en_cinta = lambda nombre: esperar(lambda: self.wd.guion(cinta) == nombre or None)
        campo = "const c = document.querySelector('.busqueda input'); return c && c === document.activeElement ? c.value : null"

        self.wd.guion("document.querySelector('.visor').focus(); return null")
        self.wd.teclas((CONTROL, "f"))
        self.comprobar("Edición: Ctrl+F abre la búsqueda con el teclado en su campo",
                       esperar(lambda: self.wd.guion(campo) is not None or None), self.wd.guion(campo))
        self.wd.teclas("p", "d", "f")
        escrito = esperar(lambda: self.wd.guion(campo) == "pdf" or None)
        self.wd.teclas((CONTROL, "z"))
        deshecho = esperar(lambda: self.wd.guion(campo) in ("", "pd", "p") or None)
        self.comprobar("Ctrl+Z en un campo de texto deshace lo escrito", escrito and deshecho, self.wd.guion(campo))
        self.wd.teclas(ESCAPE)

        self.wd.teclas((CONTROL, ALT, "o"))
        self.comprobar("Ver: Ctrl+Alt+O pasa al organizador", en_cinta("Organizar"), self.wd.guion(cinta))
        esperar(lambda: self.wd.guion("return document.activeElement?.getAttribute('role') === 'listbox' || null"))
        self.wd.teclas((CONTROL, "a"))
        elegidas = ("const o = [...document.querySelectorAll('.organizador [role=option]')];"
                    " return [o.length, o.filter((x) => x.getAttribute('aria-selected') === 'true').length]")
        todas = esperar(lambda: (lambda n: n if n[0] > 0 and n[0] == n[1] else None)(self.wd.guion(elegidas)))
        self.comprobar("Ctrl+A en la cuadrícula elige todas sus páginas", todas, self.wd.guion(elegidas))

        # With a page turned there is unsaved work: quitting asks first.
        self.wd.teclas("r")
        self.wd.teclas((CONTROL, "q"))
        pregunta = "return document.querySelector('[role=alertdialog] h2')?.textContent || null"
        self.comprobar("QEL PDF: Ctrl+Q pide salir y pregunta por el trabajo sin guardar",
                       esperar(lambda: self.wd.guion(pregunta)), self.wd.guion(pregunta))
        self.wd.guion("document.querySelector('[role=alertdialog] [data-foco]').click(); return null")
        esperar(lambda: self.wd.guion(pregunta) is None or None)
        self.wd.guion("document.querySelector('[role=listbox]').focus(); return null")
        self.wd.teclas((CONTROL, "z"))
        self.wd.teclas((CONTROL, ALT, "o"))
        self.comprobar("Ctrl+Alt+O otra vez vuelve a la lectura", en_cinta("Inicio"), self.wd.guion(cinta))

        self.wd.guion("document.querySelector('.visor')?.focus(); return null")
        self.wd.teclas((CONTROL, ALT, "t"))
        pulsada = "return document.querySelector('.cinta-herramienta[aria-pressed=true] span')?.textContent ?? null"
        self.comprobar("Editar PDF: Ctrl+Alt+T elige Agregar texto en el modo Editar",
                       en_cinta("Editar") and esperar(lambda: self.wd.guion(pulsada) == "Agregar texto" or None),
                       [self.wd.guion(cinta), self.wd.guion(pulsada)])
        self.wd.teclas((CONTROL, ALT, "1"))
        self.comprobar("Ctrl+Alt+1 vuelve a Inicio", en_cinta("Inicio"), self.wd.guion(cinta))

        copia = os.path.join(self.carpeta, "atajo.pdf")
        shutil.copyfile(self.pdfs[0], copia)
        pestanas = "return [...document.querySelectorAll('.pestanas .pestana-titulo')].map((t) => t.textContent)"
        antes = self.wd.guion(pestanas)
        self.dialogos(dialogo_abrir=[copia])
        self.wd.teclas((CONTROL, "o"))
        abierta = esperar(lambda: (lambda t: t if any("atajo.pdf" in x for x in t) else None)(self.wd.guion(pestanas)))
        self.comprobar("Archivo: Ctrl+O abre lo elegido en el diálogo", abierta, self.wd.guion(pestanas))
        self.wd.teclas((CONTROL, "w"))
        self.comprobar("Ctrl+W cierra la pestaña",
                       esperar(lambda: self.wd.guion(pestanas) == antes or None), self.wd.guion(pestanas))
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])

    def firma_digital(self):
        """The digital-signing dialog and the signatures panel, opened from
        the Firmar menu over the document shown, each with a screenshot."""
        menu = "window.__qel.__emitir('menu', JSON.stringify(arguments[0])); return null"
        dialogo = ("return [...document.querySelectorAll('[role=dialog] h2')]"
                   ".some((h) => h.textContent === 'Firmar con certificado') || null")
        self.wd.guion(menu, "firmaDigital")
        self.comprobar("el menú Firmar abre el diálogo de firma digital", esperar(lambda: self.wd.guion(dialogo)))
        esperar(lambda: self.wd.guion("return document.querySelector('.nota-red')?.textContent || null"))
        self.guardar_captura("firma-digital.png", "captura del diálogo de firma digital")
        self.wd.guion("document.querySelector('.dialogo-digital').dispatchEvent(new KeyboardEvent('keydown',"
                      " {key: 'Escape', bubbles: true})); return null")
        self.comprobar("Escape cierra el diálogo de firma digital",
                       esperar(lambda: self.wd.guion(dialogo) is None or None))
        self.wd.guion(menu, "verificarFirmas")
        panel = "return document.querySelector('.panel-verificacion p')?.textContent || null"
        vacio = "Este documento no tiene firmas digitales."
        esperar(lambda: self.wd.guion(panel) == vacio or None)
        texto = self.wd.guion(panel)
        self.comprobar("el panel de firmas muestra el documento sin firmas", texto == vacio, texto)
        self.guardar_captura("firmas-panel.png", "captura del panel de firmas")
        self.wd.guion(menu, "verificarFirmas")

    def segunda_instancia(self):
        self.wd.guion("window.__abiertos = []; window.__qel.listen('abrir-archivos', (c) => window.__abiertos.push(c));"
                      " return null")
        cwd = tempfile.mkdtemp(dir=self.carpeta)
        contenido = open(self.pdfs[0], "rb").read() if self.pdfs else b"%PDF-1.4\n"
        open(os.path.join(cwd, "doc.pdf"), "wb").write(contenido)
        r = subprocess.run([self.ejecutable, "doc.pdf"], cwd=cwd, timeout=2 * PLAZO_S, capture_output=True)
        self.comprobar("una segunda instancia entrega sus archivos y termina", r.returncode == 0, r)
        abiertos = esperar(lambda: self.wd.guion("return window.__abiertos"))
        ruta = os.path.join(cwd, "doc.pdf")
        self.comprobar("abrir-archivos llega con la ruta completa",
                       len(abiertos) == 1 and len(abiertos[0]) == 1 and abiertos[0][0] in (ruta, "file://" + ruta),
                       abiertos)

    # --- what stays in view and within reach -----------------------------------

    def vista_y_alcance(self):
        """What a person keeps in view and within reach in the real window:
        the page at the top through zoom steps in every mode, a place to sign
        low on a page at 150 %, the signing bar and the organizer beside the
        signatures panel (at 1280×860 and at the smallest window), each tab's
        own message, and the native dialogs in the page's language, starting
        in the documents folder; then what a person reads whole: the notes of
        the editing style bar, tabs of files whose names begin alike, a wrong
        certificate password given with Enter, and the count of a one-page
        organizer in both languages (the last, after a restart in English)."""
        dar_tamano("QEL PDF", 1280, 860)
        esperar(lambda: self.wd.guion("return innerWidth") == 1280 or None)
        largo = os.path.join(self.carpeta, "largo.pdf")
        # 117 A4 pages: their heights at every zoom fall between whole pixels.
        pdf_de_paginas(largo, [f"BT /F 120 Tf 150 500 Td (P{n}) Tj ET\n" for n in range(1, 118)], 595.28, 841.89)
        if not self.abrir_en_pestana(largo):
            self.comprobar("vista: el documento largo abre", False)
            return
        self.zoom_conserva_la_pagina()
        self.lugar_bajo_a_150()
        self.panel_y_barras()
        self.aviso_de_su_pestana()
        self.dialogos_en_su_idioma()
        self.notas_enteras()
        self.pestanas_distintas()
        self.contrasena_con_entrar()
        self.organizador_de_una_pagina()

    # The page a person sees at the top of the page column (under the view's
    # first row of pixels below its 16 px margin), and the zoom shown.
    ARRIBA = """
        const v = document.querySelector('.visor'); if (!v) return null;
        const y = v.getBoundingClientRect().top + 17;
        const p = [...v.querySelectorAll('.pagina')].find((e) => {
            const r = e.getBoundingClientRect(); return r.top <= y && r.bottom > y; });
        const m = p && /\\/pagina\\/\\d+\\/(\\d+)/.exec(p.querySelector('img').getAttribute('src'));
        return {pagina: m ? Number(m[1]) + 1 : null, zoom: document.querySelector('.cinta-zoom')?.textContent ?? null};"""

    def arriba(self):
        return self.wd.guion(self.ARRIBA) or {}

    def saltar_a(self, n):
        """Types the page number in the ribbon's page field, as a person does."""
        self.wd.clic(self.wd.elemento(".cinta-pagina input"))
        self.wd.teclas(FIN, BORRAR, BORRAR, BORRAR, *str(n), ENTRAR)
        return esperar(lambda: self.arriba().get("pagina") == n or None)

    def paso_de_zoom(self, menu):
        antes = self.arriba().get("zoom")
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify(arguments[0])); return null", menu)
        esperar(lambda: self.arriba().get("zoom") not in (None, antes) or None)
        self.cuadros()
        esperar(lambda: self.arriba().get("pagina"))
        return self.arriba()

    def zoom_conserva_la_pagina(self):
        """From page N of 117 A4 pages, each zoom step in and out leaves page N
        at the top, in reading, signing and editing modes."""
        casos = [("Inicio", 50, ["acercar", "acercar", "alejar", "alejar", "alejar", "acercar"]),
                 ("Firmar", 5, ["acercar", "acercar"]),
                 ("Editar", 12, ["alejar", "acercar", "acercar"])]
        for cinta, n, pasos in casos:
            self.a_la_cinta(cinta)
            saltada = self.saltar_a(n)
            vistas = [self.paso_de_zoom(m) for m in pasos]
            self.comprobar(f"zoom en {cinta}: desde la página {n}, cada paso la deja arriba",
                           saltada and all(v.get("pagina") == n for v in vistas), (saltada, vistas))
        self.guardar_captura("zoom-editar.png", "captura del zoom en Editar")
        self.a_la_cinta("Inicio")

    def lugar_bajo_a_150(self):
        """At 150 % a signature line at the foot of a page lies below the view:
        clicking its entry in the signing panel brings the place into view."""
        ruta = os.path.join(self.carpeta, "pie.pdf")
        pdf_de_paginas(ruta, ["BT /F 12 Tf 72 100 Td (Firma:) Tj ET\n1 w 120 98 m 320 98 l S\n"], 595, 842)
        if not self.abrir_en_pestana(ruta):
            self.comprobar("lugar: el documento abre", False)
            return
        for _ in range(8):
            zoom = self.arriba().get("zoom")
            if zoom == "150 %":
                break
            self.paso_de_zoom("acercar" if zoom is None or int(zoom.split()[0]) < 150 else "alejar")
        self.a_la_cinta("Firmar")
        esperar(lambda: self.wd.guion("return document.querySelector('.lugares-firma li button') ? true : null"))
        self.wd.guion("document.querySelector('.visor').scrollTop = 0; return null")
        self.cuadros()
        leer = """
            const l = document.querySelector('.lugar-firma'), v = document.querySelector('.visor');
            if (!l || !v) return null;
            const rl = l.getBoundingClientRect(), rv = v.getBoundingClientRect();
            return {dentro: rl.top >= rv.top && rl.bottom <= rv.top + v.clientHeight
                            && rl.left >= rv.left && rl.right <= rv.left + v.clientWidth,
                    lugar: [rl.left, rl.top, rl.right, rl.bottom], visor: [rv.left, rv.top, rv.left + v.clientWidth,
                    rv.top + v.clientHeight]};"""
        antes = self.wd.guion(leer)
        self.clic_real(".lugares-firma li button")
        despues = esperar(lambda: (lambda m: m if m and m["dentro"] else None)(self.wd.guion(leer))) or self.wd.guion(leer)
        self.comprobar("lugar a 150 %: el lugar del pie, fuera de la vista, entra en ella al elegirlo en el panel",
                       self.arriba().get("zoom") == "150 %" and antes and not antes["dentro"] and despues
                       and despues["dentro"], (self.arriba(), antes, despues))
        self.guardar_captura("lugar-150.png", "captura de un lugar del pie a 150 %")
        self.a_la_cinta("Inicio")
        self.cerrar_pestana("pie.pdf")

    # The controls of a bar: each shown one lies inside the window and is
    # what a click at its centre reaches (nothing covers it); the bar's and
    # the signatures panel's boxes.
    ALCANCE = """
        const barra = document.querySelector(arguments[0]), panel = document.querySelector('.panel-verificacion');
        if (!barra || !panel) return null;
        const caja = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
        const controles = [...barra.querySelectorAll('input, select, button')].filter((c) => c.getClientRects().length);
        const fuera = controles.filter((c) => {
            const r = c.getBoundingClientRect();
            const encima = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return r.left < 0 || r.right > innerWidth || r.bottom > innerHeight || !(encima && c.contains(encima));
        }).map((c) => c.outerHTML.slice(0, 90));
        return {barra: caja(barra), panel: caja(panel), controles: controles.map((c) => c.textContent || c.tagName),
                fuera, desborda: barra.scrollWidth > barra.clientWidth + 1};"""

    # What tells a person what each shown control of a bar is: its name (what
    # a screen reader says), and either a label shown beside it that the name
    # holds (a unit such as "mm" is no label), or its name as its tooltip (an
    # icon, a date written as a sample), or the button's own word.
    ETIQUETAS = """
        const barra = document.querySelector(arguments[0]); if (!barra) return null;
        const vista = (e) => { const r = e.getBoundingClientRect(); return r.width > 4 && r.height > 4; };
        const texto = (e) => (e.innerText ?? '').trim();
        return [...barra.querySelectorAll('input, select, button')].filter((c) => c.getClientRects().length)
            .map((c) => {
                const campo = c.closest('label, .firmar-campo');
                const rotulo = c.labels?.[0];
                const deRotulo = rotulo ? [...rotulo.childNodes]
                    .filter((n) => !n.contains(c) && (n.nodeType === 3 || n.getClientRects().length))
                    .map((n) => n.nodeType === 3 ? n.textContent : n.innerText ?? '').join(' ').trim() : '';
                const nombre = c.getAttribute('aria-label') || deRotulo
                    || (c.tagName === 'BUTTON' ? texto(c) : '') || c.title;
                const vistas = campo ? [...campo.querySelectorAll('span')].filter((e) => !e.contains(c)
                    && !e.querySelector('input, select, button') && vista(e) && texto(e)).map(texto) : [];
                const dicho = vistas.some((v) => nombre.toLowerCase().includes(v.toLowerCase()))
                    || (c.title !== '' && c.title === nombre) || (c.tagName === 'BUTTON' && texto(c) === nombre);
                return {control: (c.getAttribute('type') || c.tagName).toLowerCase(), nombre, vistas, dicho};
            });"""

    # The organizer's cells in view, and those a click at their centre does not
    # reach or that run past the grid's right edge.
    ORGANIZADOR = """
        const o = document.querySelector('.organizador'), panel = document.querySelector('.panel-verificacion');
        if (!o || !panel || !o.querySelector('.org-celda img')) return null;
        const ro = o.getBoundingClientRect(), rp = panel.getBoundingClientRect();
        const celdas = [...o.querySelectorAll('.org-celda')].filter((c) => {
            const r = c.getBoundingClientRect(); return r.top >= ro.top && r.bottom <= ro.top + o.clientHeight; });
        const cortadas = celdas.filter((c) => {
            const r = c.getBoundingClientRect();
            const encima = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return r.right > ro.left + o.clientWidth || !(encima && c.contains(encima));
        }).length;
        const cinta = document.querySelector('.cinta-herramientas');
        return {organizador: [ro.left, ro.top, ro.right, ro.bottom], panel: [rp.left, rp.top, rp.right, rp.bottom],
                celdas: celdas.length, cortadas, cintaCortada: cinta.scrollWidth > cinta.clientWidth + 1};"""

    def panel_y_barras(self):
        """A signed document in signing mode with a signature placed and
        chosen, the signatures panel open: the properties bar and the panel
        keep their own boxes, every control of the bar (its position menu,
        its remove button) is reached by a click and says what it is, at
        1280×860, 960×640 and 720×480; the organizer's grid beside the panel
        is reached likewise."""
        if not self.firmado_en_firmar("panel: el documento firmado abre"):
            return
        fixtures = os.environ["QEL_FIXTURES"]
        self.dialogos(dialogo_abrir=[os.path.join(fixtures, "firma_azul.png")])
        self.wd.guion("[...document.querySelectorAll('.panel-firmas-cabeza button')][1].click(); return null")
        # Guardar waits for the preview.
        esperar(lambda: self.wd.guion("return document.querySelector('[role=dialog] button.principal:not(:disabled)')"
                                      " ? true : null"))
        self.wd.guion("document.querySelector('[role=dialog] button.principal').click(); return null")
        esperar(lambda: self.wd.guion("return !document.querySelector('[role=dialog]')"
                                      " && document.querySelector('.entrada-firma img')?.complete || null"))
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])
        self.clic_real(".cinta-herramienta[data-herramienta=colocar]")
        punto = self.wd.guion("const r = document.querySelector('.visor .pagina').getBoundingClientRect();"
                              " return [r.left + r.width * 0.6, r.top + r.height * 0.35]")
        self.arrastre_real([punto])
        elegida = esperar(lambda: self.wd.guion("return [...document.querySelectorAll('.firmar-barra button')]"
                                                ".some((b) => b.textContent === 'Quitar') || null"))
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('verificarFirmas')); return null")
        esperar(lambda: self.wd.guion("return document.querySelector('.firma-entrada') ? true : null"))
        solapan = lambda a, b: a[0] < b[2] and a[2] > b[0] and a[1] < b[3] and a[3] > b[1]
        for ancho, alto in ((1280, 860), (960, 640), (720, 480)):
            dar_tamano("QEL PDF", ancho, alto)
            esperar(lambda: self.wd.guion("return innerWidth") == ancho or None)
            self.cuadros()
            etiquetas = self.wd.guion(self.ETIQUETAS, ".firmar-barra") or []
            self.comprobar(f"a {ancho}×{alto} cada control de la barra de la firma, junto al panel, dice qué es",
                           len(etiquetas) >= 8 and all(e["nombre"] and e["dicho"] for e in etiquetas), etiquetas)
            m = self.wd.guion(self.ALCANCE, ".firmar-barra")
            self.comprobar(f"a {ancho}×{alto} la barra de la firma elegida y el panel de firmas no se tapan, y cada"
                           " control de la barra se alcanza",
                           elegida and m and not solapan(m["barra"], m["panel"]) and not m["fuera"]
                           and not m["desborda"] and "Quitar" in m["controles"] and len(m["controles"]) >= 8, m)
            self.guardar_captura(f"panel-barra-{ancho}.png", f"captura de la barra y el panel a {ancho}×{alto}")
        dar_tamano("QEL PDF", 1280, 860)
        esperar(lambda: self.wd.guion("return innerWidth") == 1280 or None)
        # The panel is the window's: beside the organizer of the long document
        # too, whose grid keeps every cell within reach.
        self.a_la_cinta("Inicio")
        self.wd.guion("[...document.querySelectorAll('.pestana-titulo')].find((t) => t.textContent === 'largo.pdf')"
                      ".click(); return null")
        self.a_la_cinta("Organizar")
        for ancho, alto in ((1280, 860), (720, 480)):
            dar_tamano("QEL PDF", ancho, alto)
            esperar(lambda: self.wd.guion("return innerWidth") == ancho or None)
            self.cuadros()
            m = esperar(lambda: self.wd.guion(self.ORGANIZADOR))
            self.comprobar(f"a {ancho}×{alto} el organizador y el panel de firmas no se tapan, cada celda se alcanza"
                           " y la cinta, plegada al estrecharse la ventana, cabe",
                           m and not solapan(m["organizador"], m["panel"]) and m["celdas"] > 0 and m["cortadas"] == 0
                           and not m["cintaCortada"], m)
        self.guardar_captura("panel-organizador-720.png", "captura del organizador con el panel a 720×480")
        dar_tamano("QEL PDF", 1280, 860)
        esperar(lambda: self.wd.guion("return innerWidth") == 1280 or None)
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('verificarFirmas')); return null")
        self.a_la_cinta("Inicio")

    def aviso_de_su_pestana(self):
        """A message speaks of one tab's file: after a conversion in one tab,
        another tab shows no message, and the first shows it again, whole
        (a long name wraps in the bar instead of being cut)."""
        nombre = "informe trimestral de la delegación regional con sus anexos y la correspondencia completa.txt"
        destino = os.path.join(self.carpeta, nombre)
        self.dialogos(dialogo_guardar=destino)
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('convertirTexto')); return null")
        leer = """
            const t = document.querySelector('.aviso-texto');
            return t ? {texto: t.textContent, entera: t.scrollWidth <= t.clientWidth + 1
                        && t.scrollHeight <= t.clientHeight + 1, alto: t.clientHeight} : null;"""
        aviso = esperar(lambda: (lambda a: a if a and nombre in a["texto"] else None)(self.wd.guion(leer)))
        self.dialogos(dialogo_guardar=None)
        activar = ("[...document.querySelectorAll('.pestana-titulo')].find((t) => t.textContent === arguments[0])"
                   ".click(); return null")
        self.wd.guion(activar, "firmado.pdf")
        self.cuadros()
        en_otra = esperar(lambda: self.wd.guion("return document.querySelector('.pestanas [aria-selected=true]"
                                                " .pestana-titulo')?.textContent === 'firmado.pdf' || null"))
        otra = self.wd.guion(leer)
        self.wd.guion(activar, "largo.pdf")
        de_vuelta = esperar(lambda: self.wd.guion(leer))
        self.comprobar("el mensaje de una conversión es de su pestaña: otra pestaña no lo muestra, la suya sí, entero",
                       aviso and aviso["entera"] and en_otra and otra is None and de_vuelta
                       and de_vuelta["texto"] == aviso["texto"], (aviso, otra, de_vuelta))
        dar_tamano("QEL PDF", 720, 480)
        esperar(lambda: self.wd.guion("return innerWidth") == 720 or None)
        self.cuadros()
        estrecho = self.wd.guion(leer)
        self.comprobar("a 720×480 el mensaje largo se lee entero en varias líneas",
                       estrecho and estrecho["entera"] and estrecho["alto"] > aviso["alto"], (aviso, estrecho))
        self.guardar_captura("aviso-720.png", "captura de un mensaje largo a 720×480")
        dar_tamano("QEL PDF", 1280, 860)
        esperar(lambda: self.wd.guion("return innerWidth") == 1280 or None)

    def dialogos_en_su_idioma(self):
        """The system's own dialogs speak the page's language, Spanish here,
        though the process started under a locale that is not installed (so
        the C one): the save dialog and its question before replacing a file,
        read from the screen. Dialogs without a folder of their own start in
        the documents folder of the user's folders, which a new account's
        home without Desktop has."""
        documentos = promesa(self.wd, "window.__qel.servicio('documentos')")
        esperada = os.path.join(os.environ["HOME"], "Documentos")
        self.comprobar("la carpeta de los diálogos es la de documentos del usuario",
                       documentos == {"ok": esperada} and esperada != os.getcwd(), (documentos, os.getcwd()))
        existente = os.path.join(self.carpeta, "largo.txt")
        with open(existente, "w") as f:
            f.write("ya estaba\n")
        self.dialogos(dialogo_guardar="mostrar")
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('convertirTexto')); return null")
        titulo = "Guardar como texto"
        abierto = esperar(lambda: titulo in titulos() or None)
        palabra = lambda texto, p: re.search(rf"\b{p}\b", texto) is not None

        def leer_hasta(buscado):
            # A loaded machine maps and paints a dialog late, and until then
            # the screen under its place shows the window: it is read again
            # until what is looked for shows, within the usual bound.
            if not abierto:
                return "", None
            def leido():
                texto, imagen = texto_en_pantalla(titulo, self.carpeta)
                return (texto, imagen) if buscado(texto) else None
            return esperar(leido, paso=0.5) or ("", None)

        dialogo, _ = leer_hasta(lambda t: palabra(t, "Cancelar") or palabra(t, "Cancel"))
        teclas_reales("Return")
        pregunta, imagen = leer_hasta(lambda t: re.search("reemplaz|replace", t, re.I) is not None)
        if imagen:
            shutil.copyfile(imagen, os.path.join(self.salida, "dialogo-reemplazar.png"))
        teclas_reales("Escape")
        time.sleep(0.5)
        teclas_reales("Escape")
        cerrado = esperar(lambda: titulo not in titulos() or None)
        self.dialogos(dialogo_guardar=None)
        self.comprobar("el diálogo de guardar del sistema habla español como la página",
                       abierto and palabra(dialogo, "Cancelar") and palabra(dialogo, "Guardar")
                       and not palabra(dialogo, "Cancel") and not palabra(dialogo, "Save"), dialogo[:400])
        self.comprobar("su pregunta antes de reemplazar un archivo también",
                       palabra(pregunta, "Reemplazar") and "reemplazarlo" in pregunta and not palabra(pregunta, "Replace"),
                       pregunta[:400])
        self.comprobar("cancelar el diálogo no escribe nada", cerrado and open(existente).read() == "ya estaba\n")

    # --- what a person reads whole -------------------------------------------

    def tamano(self, ancho, alto):
        dar_tamano("QEL PDF", ancho, alto)
        esperar(lambda: self.wd.guion("return innerWidth") == ancho or None)
        self.cuadros()

    # The notes of the editing style bar shown: each one's text and whether
    # it is read whole, nothing of it past its box across or down.
    NOTAS = """
        return [...document.querySelectorAll('.propiedades-pista, .propiedades-nota-corta, .propiedades-aviso')]
            .map((n) => ({texto: n.textContent, entera: n.scrollWidth <= n.clientWidth + 1
                          && n.scrollHeight <= n.clientHeight + 1, alto: n.clientHeight}));"""

    def notas_enteras(self):
        """Each note of the editing style bar is read whole at 1280×860 and
        at 960×640: the hints, the removing cover's explanation and the
        cover-only one, and the red warning about the letters a paragraph's
        font lacks while it is rewritten (a TeX subset font, given the
        letters of a European keyboard and a check mark)."""
        if not self.copia_en_pestana("esc_xelatex.pdf", "escrito_con_tex.pdf", "notas: el documento abre"):
            return
        self.a_la_cinta("Editar")
        esperar(lambda: self.wd.guion("return document.querySelector('.capa-editar .ed-pista') ? true : null"))
        herramienta = lambda h: self.clic_real(f".cinta-herramienta[data-herramienta={h}]")
        solo_cubrir = ("const c = [...document.querySelectorAll('.propiedades label')].find((l) =>"
                       " l.textContent === 'Solo cubrir')?.querySelector('input'); c?.click(); return c?.checked ?? null")
        for ancho, alto in ((1280, 860), (960, 640)):
            self.tamano(ancho, alto)
            leidas = []
            self.wd.teclas(ESCAPE, ESCAPE)
            self.cuadros()
            leidas.append(("la pista", self.wd.guion(self.NOTAS)))
            herramienta("editarTexto")
            leidas.append(("la pista de editar texto", self.wd.guion(self.NOTAS)))
            herramienta("tapar")
            leidas.append(("lo que borra una tapa", self.wd.guion(self.NOTAS)))
            if ancho == 1280:
                self.guardar_captura("nota-tapa-1280.png", "captura de lo que borra una tapa a 1280×860")
            cubre = self.wd.guion(solo_cubrir)
            self.cuadros()
            leidas.append(("lo que deja una tapa que solo cubre", self.wd.guion(self.NOTAS)))
            self.wd.guion(solo_cubrir)
            herramienta("tapar")
            for (que, notas), comienzo in zip(leidas, ("Elija una herramienta", "Haga clic en un párrafo",
                                                       "Lo que queda debajo se borra", "Solo cubre:")):
                self.comprobar(f"a {ancho}×{alto} se lee entera en la barra de estilo {que}",
                               len(notas) == 1 and notas[0]["texto"].startswith(comienzo) and notas[0]["entera"]
                               and cubre is True, (notas, cubre))
        # A paragraph of the TeX font given letters its subset lacks.
        self.tamano(1280, 860)
        self.wd.teclas(ESCAPE, ESCAPE)
        self.wd.guion("document.querySelector('.ed-pista').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
                      " return null")
        escribiendo = esperar(lambda: self.wd.guion(
            "const a = document.querySelector('textarea.capa-texto'); return a && a === document.activeElement || null"))
        self.wd.teclas(FIN, " ", *"ëÑúñ—öß œ€✓")
        aviso = esperar(lambda: (lambda n: n if n and "ë" in n[0]["texto"] else None)(self.wd.guion(self.NOTAS)))
        self.guardar_captura("aviso-letras-1280.png", "captura del aviso de letras a 1280×860")
        self.tamano(960, 640)
        estrecho = self.wd.guion(self.NOTAS)
        self.guardar_captura("aviso-letras-960.png", "captura del aviso de letras a 960×640")
        for tamano, notas in (("1280×860", aviso), ("960×640", estrecho)):
            self.comprobar(f"a {tamano} el aviso rojo de un párrafo con letras que su letra no tiene se lee entero,"
                           " hasta la letra que se usará",
                           escribiendo and notas and len(notas) == 1 and notas[0]["entera"]
                           and "se escribirá con" in notas[0]["texto"], notas)
        # At the smallest window the warning no longer fits: a pointer resting
        # on it shows it whole.
        self.tamano(720, 480)
        cortado = self.wd.guion(self.NOTAS)
        punto = self.centro(".propiedades-aviso")
        if punto:
            self.vista([("mover", *punto)])
        visible = "const a = document.querySelector('.ayuda'); return a && !a.hidden ? a.textContent : null"
        ayuda = esperar(lambda: self.wd.guion(visible))
        self.comprobar("a 720×480 el aviso que ya no cabe se lee entero al dejar el puntero encima",
                       cortado and not cortado[0]["entera"] and ayuda == cortado[0]["texto"].strip(), (cortado, ayuda))
        self.vista([("mover", 5, 5)])
        self.tamano(1280, 860)
        self.wd.teclas(ESCAPE, ESCAPE)
        self.a_la_cinta("Inicio")
        self.cerrar_pestana("escrito_con_tex.pdf")

    # What each tab of the strip shows of its title: the text the page drew
    # there (with "…" where something was left out), when drawn whole inside
    # the title's room, and the folder's characters drawn whole in its box,
    # with "…" where it is cut; and the tooltip.
    PESTANAS = """
        const titulo = (t) => parseFloat(getComputedStyle(t, '::after').width) <= t.clientWidth + 0.5
            ? t.dataset.visto : '';
        const aparte = (s) => {
            const t = s?.firstChild;
            if (!t) return '';
            const caja = s.getBoundingClientRect(), cortada = s.scrollWidth > s.clientWidth + 1;
            const hasta = caja.right - (cortada ? parseFloat(getComputedStyle(s).fontSize) : 0);
            const r = document.createRange();
            let visto = '', i = 0;
            for (const l of Array.from(t.textContent)) {
                r.setStart(t, i); r.setEnd(t, i + l.length); i += l.length;
                const c = r.getBoundingClientRect();
                if (c.left >= caja.left - 0.5 && c.right <= hasta + 0.5) visto += l;
            }
            return cortada ? visto + '…' : visto;
        };
        return [...document.querySelectorAll('.pestanas .pestana:not(.pestana-inicio)')].map((p) => ({
            titulo: p.querySelector('.pestana-titulo').textContent,
            visto: titulo(p.querySelector('.pestana-titulo')) + aparte(p.querySelector('.pestana-aparte')),
            ayuda: p.querySelector('.pestana-nombre').title}));"""

    def pestanas_distintas(self):
        """Scans whose names share their first 30 letters, each open in a
        tab of a strip too full for whole titles: at 1280×860 and 960×640
        no two tabs show the same title, and each tab's tooltip is its
        file's whole path."""
        comun = "escaneo_contrato_alquiler_2024_"
        meses = ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto"]
        # Names the program makes itself, alike at both ends.
        pares = ["contrato-firmado", "contrato-digital-firmado", "veinte-signed", "veinte-signed-signed"]
        rutas = [os.path.join(self.carpeta, f"{comun}{m}.pdf") for m in meses]
        rutas += [os.path.join(self.carpeta, f"{n}.pdf") for n in pares]
        for ruta in rutas:
            pdf_con_texto(ruta, [(72, 72, os.path.basename(ruta)[:-4])])
        self.dialogos(dialogo_abrir=rutas)
        self.menu("abrir")
        nombres = [os.path.basename(r) for r in rutas]
        abiertas = esperar(lambda: all(n in self.pestanas() for n in nombres) or None)
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])
        for ancho, alto in ((1280, 860), (960, 640)):
            self.tamano(ancho, alto)
            vistas = [v for v in self.wd.guion(self.PESTANAS) if v["titulo"] in nombres]
            mostrados = [v["visto"] for v in vistas]
            self.comprobar(f"a {ancho}×{alto} las pestañas de archivos con el mismo comienzo muestran títulos distintos",
                           abiertas and len(vistas) == len(nombres) and len(set(mostrados)) == len(mostrados)
                           and any(m != v["titulo"] for m, v in zip(mostrados, vistas))
                           and sorted(v["ayuda"] for v in vistas) == sorted(rutas), vistas)
            if ancho == 1280:
                self.guardar_captura("pestanas-1280.png", "captura de las pestañas a 1280×860")
        # With the strip overflowing at 960×640, a real click at the centre
        # of a tab activates it and one at the centre of its × closes it:
        # the window's overlay scroll bar lay across both and took them.
        ultima = rutas[-1]
        alcanzadas = []
        for ruta in rutas[-4:]:
            nombre_css = f'.pestana-nombre[title="{ruta}"]'
            self.wd.guion("document.querySelector(arguments[0])?.scrollIntoView({inline: 'center'}); return null",
                          nombre_css)
            self.cuadros()
            self.clic_real(nombre_css)
            alcanzadas.append(esperar(lambda: self.wd.guion(
                "return document.querySelector('.pestana-activa .pestana-nombre')?.title === arguments[0] || null",
                ruta)))
        self.guardar_captura("pestanas-960.png", "captura de las pestañas a 960×640")
        self.clic_real(f'.pestana:has(> .pestana-nombre[title="{ultima}"]) .pestana-cerrar')
        cerrada = esperar(lambda: self.wd.guion(
            "return !document.querySelector(`.pestana-nombre[title=\"${arguments[0]}\"]`) || null", ultima))
        desborda = self.wd.guion("const t = document.querySelector('.pestanas-tira');"
                                 " return t.scrollWidth > t.clientWidth")
        self.comprobar("a 960×640, con la tira desbordada, un clic real en el centro de una pestaña la activa"
                       " y uno en el de su × la cierra", desborda and all(alcanzadas) and cerrada,
                       (desborda, alcanzadas, cerrada))
        nombres.remove(os.path.basename(ultima))
        self.tamano(1280, 860)
        for nombre in reversed(nombres):
            self.en_pestana(nombre)
            self.cerrar_pestana(nombre)

    def p12(self, contrasena):
        """A certificate of its own and its key, in a PKCS#12 file locked with
        `contrasena`."""
        clave, cert, p12 = (os.path.join(self.carpeta, n) for n in ("teclado.key", "teclado.crt", "teclado.p12"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Firmante de prueba",
                        "-days", "30", "-keyout", clave, "-out", cert], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", clave, "-in", cert, "-out", p12,
                        "-passout", f"pass:{contrasena}"], check=True, capture_output=True)
        return p12

    def contrasena_con_entrar(self):
        """Signing with the keyboard: in the digital-signing dialog, Enter in
        the certificate's password field does what Firmar does: a wrong
        password is told right under the field, which keeps the keyboard; the
        right one then signs (the copy carries a signature pdfsig reads);
        Escape in the field cancels the dialog."""
        documento = os.path.join(self.carpeta, "teclado.pdf")
        pdf_con_texto(documento, [(72, 72, "Firmado con el teclado")])
        if not self.abrir_en_pestana(documento):
            self.comprobar("teclado: el documento abre", False)
            return
        p12 = self.p12("correcta")
        dialogo = ("return [...document.querySelectorAll('[role=dialog] h2')]"
                   ".some((h) => h.textContent === 'Firmar con certificado') || null")
        campo = ".dialogo-digital input[type=password]"
        self.dialogos(dialogo_abrir=[p12])
        self.menu("firmaDigital")
        abierto = esperar(lambda: self.wd.guion(dialogo))
        self.wd.guion("[...document.querySelectorAll('.dialogo-digital button')].find((b) =>"
                      " b.textContent === 'Elegir archivo…').click(); return null")
        esperar(lambda: self.wd.guion("return document.querySelector(arguments[0])?.disabled === false || null", campo))
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])
        self.wd.clic(self.wd.elemento(campo))
        self.wd.teclas(*"mala", ENTRAR)
        error = esperar(lambda: self.wd.guion("""
            const c = document.querySelector(arguments[0]), e = document.getElementById('error-digital-contrasena');
            if (!c || !e) return null;
            const rc = c.getBoundingClientRect(), re = e.getBoundingClientRect();
            return {texto: e.textContent, debajo: re.top >= rc.bottom && re.left < rc.right && re.right > rc.left
                    && re.top - rc.bottom < 40, foco: document.activeElement === c,
                    elegido: c.selectionEnd - c.selectionStart === c.value.length};""", campo))
        self.guardar_captura("contrasena-entrar-1280.png", "captura de Entrar con una contraseña equivocada")
        self.comprobar("Entrar en la contraseña del certificado, equivocada, dice el error justo debajo del campo,"
                       " que sigue con el teclado",
                       abierto and error and error["texto"] == "La contraseña no es correcta." and error["debajo"]
                       and error["foco"] and error["elegido"], error)
        destino = os.path.join(self.carpeta, "teclado-firmado.pdf")
        self.dialogos(dialogo_guardar=destino)
        self.wd.teclas(*"correcta", ENTRAR)
        firmado = self.escrito(destino)
        self.dialogos(dialogo_guardar=None)
        pdfsig = subprocess.run(["pdfsig", destino], capture_output=True, text=True).stdout if firmado else ""
        self.comprobar("con la contraseña buena, Entrar firma: la copia lleva una firma que pdfsig lee",
                       firmado and "Signature #1" in pdfsig and "Signature #2" not in pdfsig, pdfsig[-400:])
        esperar(lambda: self.wd.guion(dialogo) is None or None)
        self.menu("firmaDigital")
        esperar(lambda: self.wd.guion(dialogo))
        self.wd.guion("document.querySelector(arguments[0])?.focus(); return null", campo)
        self.wd.teclas(ESCAPE)
        self.comprobar("Escape en el campo de la contraseña cierra el diálogo",
                       esperar(lambda: self.wd.guion(dialogo) is None or None))
        for nombre in ("teclado-firmado.pdf", "teclado.pdf"):
            if nombre in self.pestanas():
                self.en_pestana(nombre)
                self.cerrar_pestana(nombre)

    # --- a signed file's story in the signatures panel ----------------------

    def firmar_con_certificado(self, p12, contrasena, destino, captura=None):
        """Signs the tab shown with a certificate file through the digital
        signing dialog, as a person does (Enter in the password field), into
        `destino`: whether the dialog's buttons could be pressed with the
        password typed, and whether the copy was written. With `captura`, a
        screenshot of the dialog before Enter."""
        self.dialogos(dialogo_abrir=[p12], dialogo_guardar=destino)
        self.menu("firmaDigital")
        campo = ".dialogo-digital input[type=password]"
        esperar(lambda: self.wd.guion("return document.querySelector('.dialogo-digital') ? true : null"))
        self.wd.guion("[...document.querySelectorAll('.dialogo-digital button')].find((b) =>"
                      " b.textContent === 'Elegir archivo…').click(); return null")
        esperar(lambda: self.wd.guion("return document.querySelector(arguments[0])?.disabled === false || null", campo))
        self.wd.clic(self.wd.elemento(campo))
        if contrasena:
            self.wd.teclas(*contrasena)
        botones = self.wd.guion("""
            const b = [...document.querySelectorAll('.dialogo-digital button')];
            return ['Abrir certificado', 'Firmar y guardar…'].map((t) => b.find((x) => x.textContent === t)?.disabled);""")
        if captura:
            self.guardar_captura(captura, f"captura del diálogo de firma digital en {captura}")
        self.wd.teclas(ENTRAR)
        escrito = self.escrito(destino)
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"], dialogo_guardar=None)
        return botones == [False, False], escrito

    # The signatures panel's words for the tab shown, once its verification
    # has answered.
    PANEL_FIRMAS = """
        const p = document.querySelector('.panel-verificacion');
        return p && p.querySelector('.firma-entrada') ? p.innerText : null;"""

    def historia_del_firmado(self):
        """A signed file whose page was rewritten after signing, in an
        incremental update that adds no signature, and the same signed file
        with this program's own hand-signature stamp added after signing:
        the panel of the first never says that the document did not change,
        and differs from the panel of the second, at 1280×860 and 960×640, in
        Spanish and, after a restart, in English. Both files keep the signed
        bytes whole at their start, so each is what it names. The file is
        signed in the window with a certificate locked with the empty
        password, given with Enter in the empty field."""
        documento = os.path.join(self.carpeta, "contrato.pdf")
        pdf_con_texto(documento, [(72, 72, "Contrato de alquiler"), (72, 120, "Precio: 800 euros al mes")])
        if not self.abrir_en_pestana(documento):
            self.comprobar("historia: el documento abre", False)
            return
        # Signed at 960×640 with a certificate file locked with the empty
        # password, as OpenSSL and other tools export them: the field left
        # empty, the dialog's buttons can be pressed and Enter signs.
        firmado = os.path.join(self.carpeta, "contrato-firmado.pdf")
        self.tamano(960, 640)
        pulsables, escrito = self.firmar_con_certificado(self.p12(""), "", firmado, "contrasena-vacia-960.png")
        pdfsig = subprocess.run(["pdfsig", firmado], capture_output=True, text=True).stdout if escrito else ""
        self.comprobar("a 960×640, un certificado de contraseña vacía: con el campo vacío los botones se pulsan y"
                       " Entrar firma (pdfsig lee la firma)", pulsables and escrito and "Signature #1" in pdfsig,
                       (pulsables, escrito, pdfsig[-300:]))
        self.tamano(1280, 860)
        if not escrito:
            return
        esperar(lambda: self.pestana_activa() == "contrato-firmado.pdf" or None)
        firmados = open(firmado, "rb").read()
        # The page rewritten by another program in an update of the file.
        reescrito = os.path.join(self.carpeta, "contrato-reescrito.pdf")
        shutil.copyfile(firmado, reescrito)
        guion = os.path.join(self.carpeta, "reescribir.js")
        with open(guion, "w") as f:
            f.write("var doc = new PDFDocument(scriptArgs[0]);\n"
                    "doc.findPage(0).get('Contents').writeStream("
                    "'BT /F 12 Tf 72 708 Td (Contrato de alquiler) Tj ET BT /F 12 Tf 72 660 Td"
                    " (Precio: 8000 euros al mes) Tj ET');\n"
                    "doc.save(scriptArgs[0], 'incremental');\n")
        r = subprocess.run(["mutool", "run", guion, reescrito], capture_output=True, text=True)
        texto = subprocess.run(["pdftotext", reescrito, "-"], capture_output=True, text=True).stdout
        self.comprobar("historia: mutool reescribe la página en una actualización que deja lo firmado entero",
                       r.returncode == 0 and open(reescrito, "rb").read().startswith(firmados)
                       and os.path.getsize(reescrito) > len(firmados) and "8000 euros" in texto, (r.stderr, texto))
        # This program's own stamp, placed by hand on the signed copy.
        sellado = os.path.join(self.carpeta, "contrato-sellado.pdf")
        hecho = self.guardar_firmado(sellado, dibujar=True)
        self.comprobar("historia: la firma a mano sobre el archivo firmado se guarda y deja lo firmado entero",
                       hecho and open(sellado, "rb").read().startswith(firmados)
                       and os.path.getsize(sellado) > len(firmados), sellado)
        if not self.abrir_en_pestana(reescrito):
            self.comprobar("historia: el archivo reescrito abre", False)
            return
        self.panel_del_firmado("es", "Después de firmarse", ("no cambió",))
        # In English, after a restart with both files on the command line.
        self.wd.guion("localStorage.setItem('qel-pdf.idioma', 'en'); return null")
        self.wd.cerrar()
        self.wd.abrir(self.ejecutable, [reescrito, sellado])
        self.pagina_cargada()
        esperar(lambda: all(n in (self.pestanas() or []) for n in ("contrato-reescrito.pdf", "contrato-sellado.pdf"))
                or None)
        self.en_pestana("contrato-reescrito.pdf")
        self.panel_del_firmado("en", "After it was signed", ("hasn't changed", "has not changed"))

    def panel_del_firmado(self, idioma, despues, nunca):
        """With the signatures panel open, the rewritten file's panel and the
        stamped file's, at 1280×860 and 960×640, each in a screenshot: the
        first tells of a change after signing (`despues`) and holds none of
        `nunca`."""
        self.panel_de_firmas(True)
        for ancho, alto in ((1280, 860), (960, 640)):
            self.tamano(ancho, alto)
            textos = {}
            for nombre in ("contrato-reescrito.pdf", "contrato-sellado.pdf"):
                self.en_pestana(nombre)
                self.cuadros()
                textos[nombre] = esperar(lambda: self.wd.guion(self.PANEL_FIRMAS))
                clave = nombre[len("contrato-"):-len(".pdf")]
                self.guardar_captura(f"firmado-{clave}-{ancho}-{idioma}.png",
                                     f"captura del panel del archivo {clave} a {ancho}×{alto} ({idioma})")
            reescrito, sellado = textos["contrato-reescrito.pdf"], textos["contrato-sellado.pdf"]
            self.comprobar(f"a {ancho}×{alto} ({idioma}) el panel del archivo firmado y reescrito dice que cambió después"
                           " de firmarse, nunca que no cambió, y no es el del mismo archivo con la firma a mano de este"
                           " programa", reescrito and sellado and despues in reescrito
                           and not any(n in reescrito for n in nunca) and reescrito != sellado,
                           {"reescrito": reescrito, "sellado": sellado})
        self.tamano(1280, 860)
        self.panel_de_firmas(False)

    def panel_de_firmas(self, abierto):
        """Opens or closes the window's signatures panel (the menu entry
        toggles it; signing opens it by itself)."""
        hay = "return document.querySelector('.panel-verificacion') ? true : false"
        if self.wd.guion(hay) != abierto:
            self.menu("verificarFirmas")
        esperar(lambda: self.wd.guion(hay) == abierto or None)

    def organizador_de_una_pagina(self):
        """The organizer of a one-page document counts "1 página"; with the
        page in English after a restart, "1 page"."""
        una = os.path.join(self.carpeta, "una.pdf")
        pdf_con_texto(una, [(72, 72, "Una")])
        cuenta = "return document.querySelector('.cinta-extra span')?.textContent ?? null"
        if not self.abrir_en_pestana(una):
            self.comprobar("una página: el documento abre", False)
            return
        self.a_la_cinta("Organizar")
        espanol = esperar(lambda: self.wd.guion(cuenta))
        self.guardar_captura("organizador-una-pagina-1280.png", "captura del organizador de una página")
        self.comprobar("el organizador de un documento de una página dice «1 página»", espanol == "1 página", espanol)
        self.wd.guion("localStorage.setItem('qel-pdf.idioma', 'en'); return null")
        self.wd.cerrar()
        self.wd.abrir(self.ejecutable, [una])
        self.pagina_cargada()
        esperar(lambda: self.pestanas() == ["una.pdf"] or None)
        self.a_la_cinta("Organize")
        ingles = esperar(lambda: self.wd.guion(cuenta))
        self.guardar_captura("organizador-una-pagina-en-1280.png", "captura del organizador de una página en inglés")
        self.comprobar("en inglés, «1 page»", ingles == "1 page", ingles)

    def guardar_captura(self, nombre, que):
        """The window as it is on the screen, menu bar included, read from the
        X server (WebDriver's screenshot waits for the page's next frame,
        which a page drawn by the CPU and at rest never sends)."""
        os.makedirs(self.salida, exist_ok=True)
        ruta = os.path.join(self.salida, nombre)
        r = subprocess.run(["import", "-window", str(ventana_de("QEL PDF")), ruta], capture_output=True, timeout=60)
        self.comprobar(f"{que} en {ruta}", r.returncode == 0 and os.path.getsize(ruta) > 1000, r.stderr[-300:])

    def captura(self):
        self.guardar_captura("ventana.png", "captura")

    def barrera(self):
        """Returns once the shell has handled every message the page sent
        before (a listener's registration, a call): the bridge handles them in
        order, so the answer to one more call comes after them all."""
        promesa(self.wd, "window.__qel.servicio('version')")

    def cierre_vetado(self):
        self.wd.guion("window.__cierres = 0; window.__dejarCierre = window.__qel.listen('cerrar-ventana',"
                      " () => window.__cierres++); return null")
        self.barrera()
        pedir_cierre("QEL PDF")
        cierres = esperar(lambda: self.wd.guion("return window.__cierres"))
        self.comprobar("cerrar la ventana se veta mientras la página escucha", cierres == 1, cierres)
        self.wd.guion("window.__dejarCierre(); return null")

    def salida_retenida(self):
        pid = self.pid_de_la_aplicacion()
        self.comprobar("proceso de la aplicación", pid is not None)
        if pid is None:
            return
        promesa(self.wd, "window.__qel.invoke('marcar_cambios', {hay: true})")
        self.wd.guion("window.__pedidas = 0; window.__qel.listen('pedir-salir', () => window.__pedidas++); return null")
        self.barrera()
        if self.real:
            # The application's page answers "pedir-salir" itself: with nothing
            # unsaved on its side it closes the window at once, which may end
            # the session before the count can be read. The guard's own
            # behaviour is checked strictly on the test executable.
            os.kill(pid, signal.SIGTERM)
            try:
                pedidas = esperar(lambda: self.wd.guion("return window.__pedidas") or None)
            except RuntimeError:
                pedidas = None
            self.comprobar("pedir-salir llega a la página o la página cierra la ventana",
                           pedidas == 1 or esperar(lambda: terminado(pid)), pedidas)
            if not terminado(pid):
                os.kill(pid, signal.SIGTERM)
            self.comprobar("la segunda salida termina la aplicación", esperar(lambda: terminado(pid)))
            return
        # The desktop's quit (the application's action "quit") and the three
        # signals all pass through the guard; marcar_cambios arms it again.
        accion = subprocess.run(["gdbus", "call", "--session", "--dest", "com.qelsoft.pdf", "--object-path",
                                 "/com/qelsoft/pdf", "--method", "org.freedesktop.Application.ActivateAction",
                                 "quit", "[]", "{}"], capture_output=True, timeout=PLAZO_S)
        pedidas = esperar(lambda: self.wd.guion("return window.__pedidas"))
        self.comprobar("la acción salir con cambios se retiene y se avisa", pedidas == 1 and not terminado(pid),
                       (pedidas, accion))
        promesa(self.wd, "window.__qel.invoke('marcar_cambios', {hay: true})")
        os.kill(pid, signal.SIGHUP)
        pedidas = esperar(lambda: self.wd.guion("return window.__pedidas") == 2 and 2)
        self.comprobar("marcar_cambios arma la guarda otra vez: SIGHUP se retiene", pedidas == 2 and not terminado(pid),
                       pedidas)
        # Quitting does not wait for the page's calls, nor answer them late.
        self.wd.guion("window.__qel.invoke('lenta', {ms: 3000}); new Image().src = 'qelpdf://localhost/lenta';"
                      " return null")
        self.barrera()
        os.kill(pid, signal.SIGINT)
        self.comprobar("la segunda salida (SIGINT) termina la aplicación, con llamadas pendientes",
                       esperar(lambda: terminado(pid)))

    def almacen(self):
        """After a run: the page's storage lives apart from the data folder,
        which start-up leaves alone. A file the run saved may have left the
        folder of notes of writes under way, and nothing in it."""
        datos = os.path.join(self.carpeta, "datos")
        propia = os.path.join(datos, "QEL PDF")
        dentro = sorted(os.path.relpath(os.path.join(r, n), propia)
                        for r, carpetas, archivos in os.walk(propia) for n in carpetas + archivos)
        self.comprobar("nada se escribe en la carpeta de datos al arrancar",
                       dentro in ([], ["pendientes"]), (os.listdir(datos), dentro))
        self.comprobar("el almacén de la página vive en su propia carpeta",
                       os.path.isdir(os.path.join(datos, "com.qelsoft.pdf", "localstorage")), os.listdir(datos))

    def reinicio(self):
        """A new session: the page asks for a restart; the same process starts
        again with its window, and closing that window ends it."""
        self.wd.cerrar()
        self.wd.abrir(self.ejecutable, self.pdfs)
        self.pagina_cargada()
        guardado = self.wd.guion("return localStorage.getItem('qel-pdf.prueba-ventana')")
        self.comprobar("lo que la página guardó sigue en la siguiente ejecución", guardado == "guardado", guardado)
        pid = self.pid_de_la_aplicacion()
        promesa(self.wd, "window.__qel.invoke('marcar_cambios', {hay: true})")
        try:
            self.wd.guion("window.__qel.servicio('reiniciar'); return null")
        except RuntimeError:
            pass  # the session may end before it answers

        # The process starts again in place (same pid): its window goes while
        # the program starts anew (seconds under sanitizers), then a new one
        # comes. (The new window may get the old one's X id.)
        se_fue = esperar(lambda: "QEL PDF" not in titulos(), paso=0.02)
        self.comprobar("reiniciar, con cambios sin guardar, vuelve a abrir la ventana en el mismo proceso",
                       pid is not None and se_fue and esperar(lambda: "QEL PDF" in titulos())
                       and self.pid_de_la_aplicacion() == pid, (pid, se_fue))

        # A close asked for while the new window is still being built may be
        # lost on the way: it is asked again until the process is gone.
        def cerrada():
            if terminado(pid):
                return True
            try:
                pedir_cierre("QEL PDF")
            except RuntimeError:
                pass
            return False
        self.comprobar("cerrar la ventana sin nadie que escuche termina la aplicación",
                       esperar(cerrada, plazo=40, paso=2))
        if pid is not None and not terminado(pid):
            os.kill(pid, signal.SIGKILL)
        self.wd.cerrar()

    def proceso_web_caido(self):
        """The page's process dies while the page vetoes the close and calls
        are on their way: their answers find no page, and the window closes."""
        self.wd.abrir(self.ejecutable, self.pdfs)
        self.pagina_cargada()
        pid = self.pid_de_la_aplicacion()
        self.wd.guion("window.__qel.listen('cerrar-ventana', () => {}); return null")
        if not self.real:
            self.wd.guion("window.__qel.invoke('lenta', {ms: 1000}); new Image().src = 'qelpdf://localhost/lenta';"
                          " return null")
        self.barrera()
        web = [p for p, nombre in hijos_de(pid).items() if nombre.startswith("WebKitWebProces")]
        self.comprobar("proceso de la página", len(web) == 1, web)
        for p in web:
            os.kill(p, signal.SIGKILL)
        self.comprobar("la aplicación sobrevive a su página",
                       esperar(lambda: all(terminado(p) for p in web)) and not terminado(pid))
        self.comprobar("la ventana sigue ahí", "QEL PDF" in titulos(), titulos())

        # The window learns of its page's end in its own time; a close asked
        # for before that is vetoed by the page's listener, so it is asked
        # again until the process is gone.
        def cerrada():
            if terminado(pid):
                return True
            try:
                pedir_cierre("QEL PDF")
            except RuntimeError:
                pass
            return False
        self.comprobar("sin página que la vete, la ventana se cierra y la aplicación termina",
                       esperar(cerrada, paso=2))
        if not terminado(pid):
            os.kill(pid, signal.SIGKILL)
        self.wd.cerrar()

    def impresion(self, registro):
        """Without WebDriver (which turns window.print off): the page prints, the
        GTK print dialog opens, and a quit while it is open ends the application."""
        entorno = dict(os.environ, QEL_PRUEBA_AL_CARGAR="imprimir")
        proceso = subprocess.Popen([self.ejecutable], env=entorno, stdout=registro, stderr=subprocess.STDOUT)
        try:
            # A whole start of the program, its page and the dialog: twice the
            # bound, ended early if the program goes.
            dialogo = esperar(lambda: titulos() & {"Print", "Imprimir"} or proceso.poll() is not None,
                              plazo=2 * PLAZO_S)
            dialogo = dialogo if isinstance(dialogo, set) else None
            self.comprobar("window.print abre el diálogo de impresión", dialogo, (titulos(), proceso.poll()))
            if not dialogo:
                return
            proceso.send_signal(signal.SIGTERM)
            try:
                proceso.wait(timeout=PLAZO_S)
                self.comprobar("salir con el diálogo de impresión abierto termina la aplicación", True)
            except subprocess.TimeoutExpired:
                self.comprobar("salir con el diálogo de impresión abierto termina la aplicación", False, titulos())
        finally:
            if proceso.poll() is None:
                proceso.kill()
                proceso.wait()

    def dialogos(self, **respuestas):
        """Changes the answers of the test file of dialogs, read at each call."""
        ruta = os.environ["QEL_PDF_DIALOGOS"]
        with open(ruta) as f:
            actuales = json.load(f)
        actuales.update(respuestas)
        with open(ruta, "w") as f:
            json.dump(actuales, f)

    def trabajos_pendientes(self):
        carpeta = os.environ["TMPDIR"]
        return [n for n in os.listdir(carpeta) if n.startswith("qel-pdf-imprimir")]

    def impresion_nativa(self):
        """imprimir sends the document's own PDF to the printer the print dialog
        chose (the dialog's answer comes from the test file; the printer writes
        to a file): every page, or those of the ranges, decrypted for an
        encrypted document; the job's private copy goes once it is sent."""
        fixtures = os.environ.get("QEL_FIXTURES")
        if not fixtures:
            return
        plano = os.path.join(fixtures, "plano.pdf")
        casos = [
            ("todas las páginas", "plano.pdf", None, {}, plano, None),
            ("un documento cifrado, descifrado", "aes256.pdf", "usuario", {}, plano, None),
            ("las páginas de los rangos, con un archivo", "plano.pdf", None,
             {"print-pages": "ranges", "page-ranges": "1-2"}, plano, [1, 2]),
        ]
        for n, (que, nombre, clave, ajustes, fuente, paginas) in enumerate(casos):
            salida = os.path.join(self.carpeta, f"impreso-{n}.pdf")
            self.dialogos(dialogo_imprimir={"ajustes": {"output-uri": "file://" + salida,
                                                        "output-file-format": "pdf", **ajustes}})
            abierto = promesa(self.wd, "window.__qel.invoke('abrir_documento', {ruta: arguments[0]})",
                              os.path.join(fixtures, nombre))
            r = promesa(self.wd, "window.__qel.invoke('imprimir', {id: arguments[0], contrasena: arguments[1]})",
                        abierto["ok"]["id"], clave)
            listo = esperar(lambda: r == {"ok": None} and os.path.exists(salida) and not self.trabajos_pendientes())
            self.comprobar(f"imprimir: {que}, y la copia del trabajo se va", listo,
                           (r, os.path.exists(salida), self.trabajos_pendientes()))
            if not listo:
                continue
            self.comprobar(f"imprimir: {que}: las páginas del documento",
                           tamanos(salida) == [t for i, t in enumerate(tamanos(fuente)) if paginas is None or i in paginas],
                           (tamanos(salida), tamanos(fuente)))
            cifrado = subprocess.run(["qpdf", "--show-encryption", salida], capture_output=True, text=True).stdout
            self.comprobar(f"imprimir: {que}: sin cifrar", "File is not encrypted" in cifrado, cifrado)
        self.dialogos(dialogo_imprimir=None)
        r = promesa(self.wd, "window.__qel.invoke('imprimir', {id: 1})")
        self.comprobar("imprimir con el diálogo cancelado contesta y no deja nada",
                       r == {"ok": None} and esperar(lambda: not self.trabajos_pendientes()), r)
        # The dialog itself: one print at a time while it is open; closing it
        # cancels the job and frees the way.
        self.dialogos(dialogo_imprimir="mostrar")
        r = promesa(self.wd, "window.__qel.invoke('imprimir', {id: 1})")
        dialogo = esperar(lambda: titulos() & {"Print", "Imprimir"})
        self.comprobar("imprimir contesta y abre el diálogo de impresión", r == {"ok": None} and dialogo,
                       (r, titulos()))
        r = promesa(self.wd, "window.__qel.invoke('imprimir', {id: 1})")
        self.comprobar("con el diálogo abierto, otra impresión está ocupada", r == {"error": "Ocupado"}, r)
        for titulo in dialogo or ():
            pedir_cierre(titulo)
        cerrado = esperar(lambda: not (titulos() & {"Print", "Imprimir"}) and not self.trabajos_pendientes())
        self.comprobar("cerrar el diálogo cancela el trabajo y quita su copia", cerrado,
                       (titulos(), self.trabajos_pendientes()))
        # The page prints its active document through the same command (Ctrl+P).
        salida = os.path.join(self.carpeta, "impreso-pagina.pdf")
        self.dialogos(dialogo_imprimir={"ajustes": {"output-uri": "file://" + salida, "output-file-format": "pdf"}})
        self.wd.guion("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'p', ctrlKey: true})); return null")
        listo = esperar(lambda: os.path.exists(salida) and not self.trabajos_pendientes())
        self.comprobar("Ctrl+P en la página imprime el PDF del documento",
                       listo and self.pdfs and open(salida, "rb").read() == open(self.pdfs[0], "rb").read(),
                       (listo, self.trabajos_pendientes()))

    def actualizaciones(self, actualizar):
        """The update check of the page against the loopback HTTPS server with a
        throwaway key (see Actualizar): the automatic check at start found no
        announcement and said nothing; the menu's check says up to date, refuses
        an announcement whose signature does not verify, and offers a newer one."""
        if actualizar is None:
            return
        dialogo = "return [...document.querySelectorAll('.dialogo')].map((d) => d.innerText).join('\\n')"
        self.comprobar("la búsqueda automática sin anuncio no dice nada", self.wd.guion(dialogo) == "",
                       self.wd.guion(dialogo))
        casos = [
            ("al día", "0.2.1", False, "QEL PDF está al día (versión 0.2.1)"),
            ("firma que no verifica", "0.3.0", True,
             "No se pudo buscar actualizaciones: la firma de la actualización no es válida"),
            ("versión nueva", "0.3.0", False, "Hay una versión nueva de QEL PDF"),
        ]
        for que, version, alterado, texto in casos:
            actualizar.publicar(version, alterado)
            self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('buscarActualizaciones')); return null")
            visto = esperar(lambda: texto in self.wd.guion(dialogo) and self.wd.guion(dialogo))
            self.comprobar(f"buscar actualizaciones: {que}", visto, self.wd.guion(dialogo))
            self.wd.guion("document.querySelector('.dialogo')?.dispatchEvent(new KeyboardEvent('keydown',"
                          " {key: 'Escape', bubbles: true})); return null")
            esperar(lambda: self.wd.guion(dialogo) == "")

    def firma_a_mano(self):
        """Signing by hand in the real window: the Sign tab of the ribbon, a
        signature drawn with the mouse, the library panel showing it, and the
        signature placed by a click on the page; a screenshot of all that."""
        self.wd.guion("[...document.querySelectorAll('.cinta-pestana')].find((b) => b.textContent === 'Firmar')"
                      ".click(); return null")
        estado = esperar(lambda: self.wd.guion(
            "return document.querySelector('.panel-firmas h2')?.textContent || null"))
        self.comprobar("la pestaña Firmar muestra el panel de la biblioteca", estado == "Firmas y timbres", estado)
        self.wd.clic(self.wd.elemento(".panel-firmas-cabeza button"))
        caja = esperar(lambda: self.wd.guion(
            "const c = document.querySelector('.lienzo-firma')?.getBoundingClientRect();"
            " return c ? [c.left, c.top] : null"))
        self.wd.arrastrar([(caja[0] + x, caja[1] + y) for x, y in
                           [(60, 150), (110, 40), (170, 160), (250, 50), (330, 150), (470, 60)]])
        # The canvas and the buttons under it end at the same edge.
        bordes = self.wd.guion("const c = document.querySelector('.lienzo-firma').getBoundingClientRect();"
                               " const b = document.querySelector('.dialogo-firma .dialogo-botones')"
                               ".getBoundingClientRect(); return [c.left, c.right, b.left, b.right]")
        self.comprobar("el lienzo de dibujar y los botones terminan en el mismo borde",
                       abs(bordes[1] - bordes[3]) <= 1 and abs(bordes[0] - bordes[2]) <= 1, bordes)
        self.guardar_captura("dibujar.png", "captura del diálogo de dibujar")
        self.wd.clic(self.wd.elemento(".dialogo-firma .principal"))
        entrada = esperar(lambda: self.wd.guion(
            "const i = document.querySelector('.entrada-firma img');"
            " return i && i.complete && i.naturalWidth > 0 ? [i.naturalWidth, i.naturalHeight] : null"))
        self.comprobar("el dibujo guardado aparece en la biblioteca con su imagen", entrada, entrada)
        antes = self.medir()["pagina"]
        self.clic_real(".cinta-herramienta[data-herramienta=colocar]")
        nota = esperar(lambda: self.wd.guion("return document.querySelector('.nota-modo')?.textContent ?? null"))
        despues = self.medir()["pagina"]
        self.comprobar("la nota de colocar con un clic no mueve la página", nota and despues == antes,
                       (nota, antes, despues))
        pagina = self.wd.guion("const r = document.querySelector('.visor .pagina').getBoundingClientRect();"
                               " return [r.left + r.width * 0.6, r.top + r.height * 0.35]")
        self.arrastre_real([pagina])
        colocada = esperar(lambda: self.wd.guion(
            "const f = document.querySelector('.firma-colocada img');"
            " return f && f.complete && f.naturalWidth > 0 ? f.closest('.firma-colocada').getAttribute('aria-label')"
            " : null"))
        self.comprobar("un clic en la página coloca la firma", colocada and "Mi firma" in colocada, colocada)
        self.comprobar("colocar la firma y elegirla no mueve la página", self.medir()["pagina"] == antes,
                       (antes, self.medir()["pagina"]))
        time.sleep(1)
        self.guardar_captura("firmar.png", "captura de la firma a mano")
        self.clic_real(".cinta-herramienta[data-herramienta=iniciales]")
        dialogo = esperar(lambda: self.wd.guion("return document.querySelector('.iniciales-firma img')?.complete"
                                                " || null"))
        self.comprobar("la firma guardada se ofrece para las iniciales", dialogo)
        self.guardar_captura("iniciales.png", "captura del diálogo de las iniciales")
        self.wd.teclas(ESCAPE)
        # The properties of a placed signature are the widest the bar shows.
        dar_tamano("QEL PDF", 720, 480)
        minima = esperar(lambda: self.wd.guion("return innerWidth") == 720 or None)
        self.cuadros()
        m = self.medir()
        self.comprobar("a 720×480 la barra de una firma elegida cabe", minima and not m["cortadas"], m)
        self.guardar_captura("minima-firma.png", "captura de una firma elegida a 720×480")
        dar_tamano("QEL PDF", 1280, 860)

    def conversiones(self):
        """A person converts in the real window: the open document to text from
        the File menu (the file holds the words mutool finds), and two
        photos dropped on the window become a PDF that opens in its own tab."""
        aviso = "return document.querySelector('.aviso-texto')?.textContent ?? ''"
        texto = os.path.join(self.carpeta, "convertido.txt")
        self.dialogos(dialogo_guardar=texto)
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify('convertirTexto')); return null")
        listo = esperar(lambda: os.path.exists(texto) and "convertido.txt" in self.wd.guion(aviso))
        self.comprobar("convertir a texto desde el menú escribe el archivo y lo dice", listo,
                       (os.path.exists(texto), self.wd.guion(aviso)))
        if listo:
            mutool = subprocess.run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", self.pdfs[0]],
                                    capture_output=True, text=True).stdout
            with open(texto, encoding="utf-8") as f:
                nuestro = f.read()
            # The page's own text, in mutool's order (mutool also reads the
            # form fields' appearances).
            resto = iter(mutool.split())
            en_orden = nuestro.split() and all(p in resto for p in nuestro.split())
            self.comprobar("el texto convertido tiene las palabras que encuentra mutool, en su orden",
                           en_orden, (nuestro[:200], mutool[:200]))
        fotos = [os.path.join(self.carpeta, n) for n in ("foto-1.png", "foto-2.jpg")]
        for foto, color in zip(fotos, ("orange", "navy")):
            subprocess.run(["convert", "-size", "320x240", "xc:" + color, foto], check=True)
        destino = os.path.join(self.carpeta, "fotos.pdf")
        self.dialogos(dialogo_guardar=destino)
        self.wd.guion("window.__qel.__emitir('arrastre', JSON.stringify(arguments[0])); return null",
                      {"tipo": "soltar", "rutas": fotos, "x": 10, "y": 10})
        pestana = ("return [...document.querySelectorAll('.pestanas .pestana-nombre')]"
                   ".some((p) => p.textContent === 'fotos.pdf' && p.getAttribute('aria-selected') === 'true')")
        abierta = esperar(lambda: os.path.exists(destino) and self.wd.guion(pestana))
        self.comprobar("fotos soltadas en la ventana hacen un PDF que se abre", abierta,
                       (os.path.exists(destino), self.wd.guion(aviso)))
        if abierta:
            self.comprobar("el PDF de las fotos tiene una página por foto", len(tamanos(destino)) == 2,
                           tamanos(destino))
        self.dialogos(dialogo_guardar=None)

    # --- a long session of a person using every feature ---------------------

    def menu(self, id_menu):
        self.wd.guion("window.__qel.__emitir('menu', JSON.stringify(arguments[0])); return null", id_menu)

    def vivo(self):
        return promesa(self.wd, "window.__qel.invoke('plataforma')") == {"ok": "linux"}

    def escrito(self, ruta, plazo=PLAZO_S):
        """Waits for a file the window writes, accepting what the page asks
        on the way (a confirmation, a warning before saving)."""
        confirmar = ("const b = document.querySelector('[role=alertdialog] button.principal,"
                     " [role=alertdialog] button.peligro'); if (b) b.click(); return null")

        def listo():
            if os.path.exists(ruta) and os.path.getsize(ruta) > 0:
                return True
            self.wd.guion(confirmar)
            return None
        return esperar(listo, plazo=plazo, paso=0.3)

    def pestana_activa(self):
        return self.wd.guion("return document.querySelector('.pestanas [aria-selected=true] .pestana-titulo')"
                             "?.textContent ?? null")

    def pestanas(self):
        return self.wd.guion("return [...document.querySelectorAll('.pestanas .pestana-titulo')].map((t) => t.textContent)")

    def en_pestana(self, titulo):
        """Clicks the tab of that title, as a person picks a tab."""
        self.wd.guion("[...document.querySelectorAll('.pestanas .pestana-titulo')].find((t) => t.textContent ==="
                      " arguments[0]).click(); return null", titulo)
        return esperar(lambda: self.pestana_activa() == titulo and self.wd.guion(
            "return document.querySelector('.visor .pagina img')?.complete || null"))

    def pdf_valido(self, ruta):
        return subprocess.run(["qpdf", "--check", ruta], capture_output=True).returncode == 0

    def guardar_organizado(self, destino):
        """The organizer: the first page turned with R, saved as a new file."""
        self.a_la_cinta("Organizar")
        esperar(lambda: self.wd.guion("return document.activeElement?.getAttribute('role') === 'listbox' || null"))
        self.wd.teclas("\ue00d", "r")
        esperar(lambda: self.wd.guion("return document.querySelector('#org-0 img')?.style.transform"
                                      " === 'rotate(90deg)' || null"))
        self.dialogos(dialogo_guardar=destino)
        self.clic_real(".cinta-herramienta[data-herramienta=guardar]")
        hecho = self.escrito(destino)
        giro = subprocess.run(["pdfinfo", destino], capture_output=True, text=True).stdout if hecho else ""
        self.a_la_cinta("Inicio")
        return hecho and self.pdf_valido(destino) and re.search(r"Page rot:\s+90", giro) is not None

    def guardar_editado(self, destino):
        """The editor: a rectangle drawn on the page, saved as a new file."""
        self.a_la_cinta("Editar")
        esperar(lambda: self.wd.guion("return document.querySelector('.capa-editar') ? true : null"))
        # The tool chosen in an earlier round may still be chosen: a click
        # would put it down.
        elegida = ("return document.querySelector('.cinta-herramienta[data-herramienta=rectangulo]"
                   "[aria-pressed=true]') ? true : null")
        if not self.wd.guion(elegida):
            self.clic_real(".cinta-herramienta[data-herramienta=rectangulo]")
        esperar(lambda: self.wd.guion(elegida))
        x, y, ancho, alto = self.wd.guion("const r = document.querySelector('.visor .pagina').getBoundingClientRect();"
                                          " return [r.left, r.top, r.width, r.height]")
        self.arrastre_real([(x + ancho * 0.2, y + 60), (x + ancho * 0.3, y + 90), (x + ancho * 0.4, y + 120)])
        self.wd.teclas(ESCAPE)
        self.dialogos(dialogo_guardar=destino)
        self.menu("guardarEditado")
        hecho = self.escrito(destino)
        self.a_la_cinta("Inicio")
        return hecho and self.pdf_valido(destino)

    def guardar_firmado(self, destino, dibujar):
        """Signing by hand: a signature drawn once into the library, placed
        with a click on the page, saved as a new file that opens in a tab."""
        self.a_la_cinta("Firmar")
        esperar(lambda: self.wd.guion("return document.querySelector('.panel-firmas h2') ? true : null"))
        if dibujar:
            self.wd.clic(self.wd.elemento(".panel-firmas-cabeza button"))
            caja = esperar(lambda: self.wd.guion("const c = document.querySelector('.lienzo-firma')"
                                                 "?.getBoundingClientRect(); return c ? [c.left, c.top] : null"))
            self.wd.arrastrar([(caja[0] + x, caja[1] + y) for x, y in [(60, 150), (110, 40), (170, 160), (250, 50)]])
            self.wd.clic(self.wd.elemento(".dialogo-firma .principal"))
            esperar(lambda: self.wd.guion("return document.querySelector('.entrada-firma img')?.complete || null"))
        self.clic_real(".cinta-herramienta[data-herramienta=colocar]")
        pagina = self.wd.guion("const r = document.querySelector('.visor .pagina').getBoundingClientRect();"
                               " return [r.left + r.width * 0.6, r.top + Math.min(r.height, 500) * 0.5]")
        self.arrastre_real([pagina])
        esperar(lambda: self.wd.guion("return document.querySelector('.firma-colocada img')?.complete || null"))
        self.dialogos(dialogo_guardar=destino)
        self.menu("guardarFirmado")
        hecho = self.escrito(destino)
        abierta = hecho and esperar(lambda: self.pestana_activa() == os.path.basename(destino) or None)
        self.a_la_cinta("Inicio")
        return bool(abierta) and self.pdf_valido(destino)

    def exportar(self, id_menu, destino):
        """An export of the tab shown to Word or text through its save dialog."""
        self.dialogos(dialogo_guardar=destino)
        self.menu(id_menu)
        return self.escrito(destino, plazo=2 * PLAZO_S)

    def exportar_jpeg(self, carpeta):
        """An export of the tab shown to JPEG pages, into a folder of its own."""
        os.makedirs(carpeta, exist_ok=True)
        self.dialogos(dialogo_abrir=carpeta)
        self.menu("convertirImagenes")
        formato = esperar(lambda: self.wd.guion(
            "const r = [...document.querySelectorAll('input[name=formato]')]"
            ".find((i) => /jpe?g/i.test(i.closest('label')?.textContent ?? '')); if (!r) return null;"
            " r.click(); return r.checked || null"))
        if formato:
            self.wd.guion("document.querySelector('form button[type=submit].principal').click(); return null")
        jpeg = lambda: [n for n in os.listdir(carpeta) if n.lower().endswith((".jpg", ".jpeg"))]
        hechos = esperar(lambda: jpeg() and all(open(os.path.join(carpeta, n), "rb").read(2) == b"\xff\xd8"
                                                for n in jpeg()) or None, plazo=2 * PLAZO_S)
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])
        return bool(formato and hechos)

    def a_pdf(self, rutas, destino, paginas):
        """Files to a new PDF through the File menu; it opens in a tab."""
        self.dialogos(dialogo_abrir=rutas, dialogo_guardar=destino)
        self.menu("convertirAPdf")
        hecho = self.escrito(destino, plazo=3 * PLAZO_S)
        abierta = hecho and esperar(lambda: self.pestana_activa() == os.path.basename(destino) or None)
        self.dialogos(dialogo_abrir=["/tmp/a.pdf", "/tmp/B.PDF"])
        return bool(abierta) and self.pdf_valido(destino) and (paginas is None or len(tamanos(destino)) == paginas)

    def firma_digital_abierta(self, titulo):
        """A tab clicked, the ribbon's Firmar tab, and "Firma digital": its
        dialog opens, and Escape closes it."""
        self.en_pestana(titulo)
        self.a_la_cinta("Firmar")
        dialogo = ("return [...document.querySelectorAll('[role=dialog] h2')]"
                   ".some((h) => h.textContent === 'Firmar con certificado') || null")
        self.clic_real(".cinta-herramienta[data-herramienta=firmaDigital]")
        abierto = esperar(lambda: self.wd.guion(dialogo))
        self.wd.guion("document.querySelector('.dialogo-digital')?.dispatchEvent(new KeyboardEvent('keydown',"
                      " {key: 'Escape', bubbles: true})); return null")
        cerrado = esperar(lambda: self.wd.guion(dialogo) is None or None)
        self.a_la_cinta("Inicio")
        return bool(abierto and cerrado)

    def sesion_larga(self, rondas):
        """A person's long session: rounds of every feature in turn over a
        growing set of tabs (the organizer's save, a hand signature, an edit,
        exports to Word, text and JPEG, three pictures and a Word document to
        PDF), the modes switched again and again, then a tab clicked, the
        ribbon's Firmar tab and "Firma digital". Two save dialogs of each
        round answer 12 s late, as a person takes a while to name a file,
        past the time the web view keeps its idle script context. The window
        must answer after every step."""
        inicio = time.monotonic()
        operaciones = 0
        fotos = []
        for n, (nombre, color) in enumerate([("foto-1.png", "orange"), ("foto-2.jpg", "navy"), ("foto-3.png", "teal")]):
            ruta = os.path.join(self.carpeta, nombre)
            subprocess.run(["convert", "-size", f"{320 + 40 * n}x240", "xc:" + color, ruta], check=True)
            fotos.append(ruta)
        for ronda in range(1, rondas + 1):
            carpeta = os.path.join(self.carpeta, f"ronda-{ronda}")
            os.makedirs(carpeta)
            documento = os.path.join(carpeta, f"documento-{ronda}.pdf")
            pdf_con_texto(documento, [(72, 72, f"Ronda {ronda}"), (72, 400, "Firme aqui")])
            pasos = [
                ("abre otro documento en una pestaña", lambda: self.abrir_en_pestana(documento)),
                ("guarda lo organizado (diálogo lento)", lambda: self.lento(
                    lambda: self.guardar_organizado(os.path.join(carpeta, "organizado.pdf")))),
                ("guarda una firma a mano", lambda: self.guardar_firmado(os.path.join(carpeta, "firmado.pdf"),
                                                                         dibujar=ronda == 1)),
                ("vuelve al documento", lambda: self.en_pestana(os.path.basename(documento))),
                ("guarda una edición", lambda: self.guardar_editado(os.path.join(carpeta, "editado.pdf"))),
                ("vuelve al documento", lambda: self.en_pestana(os.path.basename(documento))),
                ("exporta a Word (diálogo lento)", lambda: self.lento(
                    lambda: self.exportar("convertirWord", os.path.join(carpeta, "documento.docx")))),
                ("exporta a texto", lambda: self.exportar("convertirTexto", os.path.join(carpeta, "documento.txt"))),
                ("exporta a JPEG", lambda: self.exportar_jpeg(os.path.join(carpeta, "jpeg"))),
                ("convierte tres fotos a PDF", lambda: self.a_pdf(fotos, os.path.join(carpeta, "fotos.pdf"), 3)),
                ("convierte el Word a PDF", lambda: self.a_pdf([os.path.join(carpeta, "documento.docx")],
                                                               os.path.join(carpeta, "desde-word.pdf"), None)),
                ("pestaña, Firmar y «Firma digital»",
                 lambda: self.firma_digital_abierta(os.path.basename(documento))),
            ]
            for que, paso in pasos:
                hecho = paso()
                operaciones += 1
                vivo = self.vivo()
                self.comprobar(f"sesión larga, ronda {ronda}: {que}, y la ventana sigue", hecho and vivo,
                               (hecho, vivo, self.pestanas(), self.wd.guion(
                                   "return document.querySelector('.aviso-texto')?.textContent ?? ''")))
                if not vivo:
                    return
        self.guardar_captura("sesion-larga.png", "captura al final de la sesión larga")
        print(f"sesión larga: {rondas} rondas, {operaciones} operaciones, {len(self.pestanas())} pestañas,"
              f" {time.monotonic() - inicio:.0f} s")

    def lento(self, paso):
        """Runs a step whose dialogs answer 12 s late."""
        self.dialogos(espera_ms=12000)
        try:
            return paso()
        finally:
            self.dialogos(espera_ms=0)

    def todo(self):
        self.pagina()
        if self.real and self.pdfs:
            self.lector()
            self.lector_teclado()
            self.edicion()
            self.disposicion()
            self.organizador()
            self.atajos()
            self.firma_digital()
            self.impresion_nativa()
            self.actualizaciones(self.actualizar)
            self.conversiones()
        self.politica()
        self.navegacion()
        self.servicios()
        if not self.real:
            self.ida_y_vuelta()
            self.robustez()
            self.respuestas_tardias()
            self.evento()
            self.imagen()
        self.segunda_instancia()
        self.captura()
        if not self.real:
            # The application's page decides itself whether to close, so the
            # veto is checked on the test page only.
            self.cierre_vetado()
        self.salida_retenida()
        self.almacen()
        self.reinicio()
        self.proceso_web_caido()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("ejecutable")
    p.add_argument("--salida", default=".")
    p.add_argument("--real", action="store_true")
    p.add_argument("--pdf", action="append", default=[], help="a PDF for the application's command line")
    p.add_argument("--firmar", action="store_true", help="with --real: only sign a document by hand")
    p.add_argument("--sesion", type=int, default=0, metavar="RONDAS",
                   help="with --real: only a long session of that many rounds of every feature")
    p.add_argument("--historia", action="store_true",
                   help="with --real: only a signed file's story in the signatures panel (rewritten after signing,"
                        " or stamped by this program)")
    p.add_argument("--vista", action="store_true",
                   help="with --real: only what stays in view and within reach (zoom, places, panels, messages,"
                        " native dialogs), in a new account's home without Desktop")
    a = p.parse_args()
    ejecutable = os.path.abspath(a.ejecutable)

    carpeta = tempfile.mkdtemp(prefix="qel-pdf-ventana-")
    os.makedirs(os.path.join(carpeta, "tmp"))
    dialogos = os.path.join(carpeta, "dialogos.json")
    with open(dialogos, "w") as f:
        json.dump({"dialogo_abrir": ["/tmp/a.pdf", "/tmp/B.PDF"], "dialogo_guardar": None}, f)
    aqui = os.path.dirname(os.path.abspath(__file__))
    entorno = dict(os.environ)
    entorno.update({"XDG_DATA_HOME": os.path.join(carpeta, "datos"), "XDG_CACHE_HOME": os.path.join(carpeta, "cache"),
                    "XDG_CONFIG_HOME": os.path.join(carpeta, "config"), "LANG": "es_ES.UTF-8",
                    "QEL_PDF_DIALOGOS": dialogos, "NO_AT_BRIDGE": "1", "TMPDIR": os.path.join(carpeta, "tmp"),
                    "LSAN_OPTIONS": "suppressions=" + os.path.join(aqui, "fugas.supp")})
    # Whole stacks for what the leak checker reports: the fast unwinder stops
    # at the first system library built without frame pointers, before the
    # frame that tells a library's load from a leak.
    entorno["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "fast_unwind_on_malloc=0"]))
    actualizar = Actualizar(carpeta) if a.real else None
    if actualizar:
        entorno["QEL_PDF_ACTUALIZACION"] = actualizar.ajustes
    for variable in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        entorno.pop(variable, None)
    if a.vista:
        # A new account in Spanish: its user folders named in its language,
        # the documents folder made, the desktop never.
        casa = os.path.join(carpeta, "casa")
        os.makedirs(os.path.join(casa, "Documentos"))
        os.makedirs(entorno["XDG_CONFIG_HOME"])
        with open(os.path.join(entorno["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Escritorio"\nXDG_DOCUMENTS_DIR="$HOME/Documentos"\n')
        entorno["HOME"] = casa
    os.environ.update(entorno)
    for variable in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        os.environ.pop(variable, None)

    puerto = puerto_libre()
    # The driver's output holds the application's own (warnings, sanitizer
    # reports): kept beside the screenshot.
    os.makedirs(a.salida, exist_ok=True)
    registro = open(os.path.join(a.salida, "registro.txt"), "wb")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={puerto}"], env=entorno,
                              stdout=registro, stderr=subprocess.STDOUT)
    wd = WebDriver(puerto, driver.pid)
    arnes = None
    try:
        if not esperar(lambda: _responde(wd)):
            raise RuntimeError("WebKitWebDriver no responde")
        pdfs = [os.path.abspath(p) for p in a.pdf]
        wd.abrir(ejecutable, pdfs)
        arnes = Arnes(wd, ejecutable, a.salida, a.real, driver.pid, carpeta, pdfs, actualizar)
        if a.firmar:
            arnes.pagina()
            arnes.lector()
            arnes.firma_a_mano()
        elif a.sesion:
            arnes.pagina()
            arnes.lector()
            arnes.sesion_larga(a.sesion)
        elif a.vista:
            arnes.pagina()
            arnes.lector()
            arnes.vista_y_alcance()
        elif a.historia:
            arnes.pagina()
            arnes.historia_del_firmado()
        else:
            arnes.todo()
        wd.cerrar()
        if not a.real:
            arnes.impresion(registro)
    except Exception as e:  # a broken session fails the run with its reason
        print(f"FALLO  arnés: {e}")
        if arnes:
            arnes.falladas += 1
        else:
            arnes = Arnes(wd, ejecutable, a.salida, a.real, driver.pid, carpeta)
            arnes.falladas = 1
    finally:
        wd.cerrar()
        if actualizar:
            actualizar.cerrar()
        driver.terminate()
        try:
            driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver.kill()
        registro.close()
    informe = open(os.path.join(a.salida, "registro.txt"), errors="replace").read()
    arnes.comprobar("sin informes del sanitizador en la aplicación",
                    not any(m in informe for m in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")),
                    os.path.join(a.salida, "registro.txt"))
    print(f"{arnes.pasadas} passed, {arnes.falladas} failed")
    sys.exit(1 if arnes.falladas else 0)


def _responde(wd):
    try:
        return wd.pedir("GET", "/status", plazo=2) is not None
    except (OSError, RuntimeError):
        return False


if __name__ == "__main__":
    main()
