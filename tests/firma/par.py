"""The loopback HTTP peer of the signature tests, and the test PKI it serves.

    python3 par.py iniciar CARPETA [PID]
                                     start: port first, then the PKI with that
                                     port in its certificates, then serve in
                                     the background; prints the port. With a
                                     PID, the peer also ends when that process
                                     does (a test executable that started it)
    python3 par.py parar CARPETA     stop the peer started for CARPETA

`iniciar` binds 127.0.0.1 on a free port, makes the PKI in CARPETA/pki (see
pki.py), writes CARPETA/par.json {"puerto", "pid"} and leaves a process
serving on that port until `parar`, or until nothing has asked it anything
for 30 minutes (so an interrupted run does not leave it behind), or, when
started with a PID, until that process is gone. It listens
on loopback only. Each request adds one JSON line to CARPETA/par.log:
{"metodo", "ruta", "agente", "tipo", "largo"}.

The answers come from the openssl command line, one process per request:

  POST /tsa, /tsa-fraccion, /tsa-rechazo
        openssl ts -reply with the sections tsa_bien, tsa_fraccion (genTime
        with milliseconds) and tsa_rechazo (status 2), answered as
        application/timestamp-reply (OCSP answers as
        application/ocsp-response, CRLs as application/pkix-crl)
  POST /tsa-revocada, /tsa-muda
        the same signed by a revoked authority, and by one whose certificate
        names no OCSP or CRL address
  POST /tsa-otro-nonce, /tsa-sin-nonce, /tsa-otro-dato
        a valid reply to another query: same imprint with a fresh nonce, same
        imprint without nonce, another imprint
  POST /ocsp, /ocsp-clave, /ocsp-sin-certs, /ocsp-firma-mala, /ocsp-sin-uso
        one-shot openssl ocsp -reqin/-respout over the intermediate's index,
        signed by the ocsp certificate (byName), by key id, without
        certificates, with -badsig, or by the certificate without OCSPSigning
  POST /ocsp-raiz
        the same over the root's index, signed by the root itself
  GET  /intermedia.crl, /raiz.crl
        the CRLs, DER

and the faults and helpers:

  /404, /500            that status, with a short body
  /colgar               never answers (the connection stays open until the
                        client gives up, at most 60 s)
  /muerto               closes the connection without a word
  /grande               a body of 20 MiB + 1 bytes (byte i is i % 251)
  /basura               bytes that are not DER
  /truncado/RUTA        the answer of RUTA cut to half its length
  /eco                  JSON {"metodo", "agente", "tipo", "cuerpo" (hex)}
  /redirigir?a=URL      302 to URL
"""

import http.server
import json
import os
import pathlib
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import pki  # noqa: E402

INACTIVIDAD = 30 * 60
ESPERA_COLGADO = 60
GRANDE = 20 * 1024 * 1024 + 1


def _der_largo(datos, i):
    """Length of the DER element at datos[i:], header included."""
    n = datos[i + 1]
    if n < 0x80:
        return 2 + n
    k = n & 0x7F
    return 2 + k + int.from_bytes(datos[i + 2:i + 2 + k], "big")


def _der_hijos(datos):
    """The child elements of the (constructed) element that datos holds."""
    n = datos[1]
    i = 2 if n < 0x80 else 2 + (n & 0x7F)
    hijos = []
    while i < len(datos):
        largo = _der_largo(datos, i)
        hijos.append(datos[i:i + largo])
        i += largo
    return hijos


def _contenido(elemento):
    n = elemento[1]
    return elemento[2 if n < 0x80 else 2 + (n & 0x7F):]


class Par(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, carpeta):
        super().__init__(("127.0.0.1", 0), Manejador)
        self.carpeta = pathlib.Path(carpeta)
        self.pki = self.carpeta / "pki"
        self.cerrojo = threading.Lock()
        self.ultima = time.monotonic()

    def openssl(self, *args):
        # ts -reply updates its serial file: one openssl at a time.
        with self.cerrojo:
            subprocess.run(["openssl", *args], cwd=self.pki, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def con_archivos(self, entrada, orden):
        """Runs orden(ruta_de_entrada, ruta_de_salida) and returns the output."""
        with tempfile.TemporaryDirectory(dir=self.carpeta) as tmp:
            q = pathlib.Path(tmp) / "q"
            r = pathlib.Path(tmp) / "r"
            q.write_bytes(entrada)
            orden(str(q), str(r))
            return r.read_bytes()

    def tsa(self, seccion, consulta):
        return self.con_archivos(consulta, lambda q, r: self.openssl(
            "ts", "-reply", "-config", "tsa.cnf", "-section", seccion, "-queryfile", q, "-out", r))

    def tsa_otra(self, consulta, como):
        imprenta = _contenido(_der_hijos(_der_hijos(consulta)[1])[1]).hex()
        if como == "otro-dato":
            imprenta = bytes(32).hex() if imprenta != bytes(32).hex() else "11" * 32

        def orden(q, r):
            extra = ["-no_nonce"] if como == "sin-nonce" else []
            self.openssl("ts", "-query", "-digest", imprenta, "-sha256", "-cert", *extra, "-out", q)
            self.openssl("ts", "-reply", "-config", "tsa.cnf", "-section", "tsa_bien", "-queryfile", q, "-out", r)
        return self.con_archivos(b"", orden)

    def ocsp(self, consulta, ca="intermedia", firmante="ocsp", extra=()):
        return self.con_archivos(consulta, lambda q, r: self.openssl(
            "ocsp", "-index", ca + "/index.txt", "-CA", ca + ".crt", "-rsigner", firmante + ".crt",
            "-rkey", firmante + ".key", "-rmd", "sha256", "-ndays", "1", *extra, "-reqin", q, "-respout", r))

    def respuesta(self, ruta, cuerpo):
        """(status, content type, body) for a path, or None when unknown."""
        rutas = {
            "/tsa": lambda: self.tsa("tsa_bien", cuerpo),
            "/tsa-fraccion": lambda: self.tsa("tsa_fraccion", cuerpo),
            "/tsa-rechazo": lambda: self.tsa("tsa_rechazo", cuerpo),
            "/tsa-revocada": lambda: self.tsa("tsa_revocada", cuerpo),
            "/tsa-muda": lambda: self.tsa("tsa_muda", cuerpo),
            "/tsa-otro-nonce": lambda: self.tsa_otra(cuerpo, "otro-nonce"),
            "/tsa-sin-nonce": lambda: self.tsa_otra(cuerpo, "sin-nonce"),
            "/tsa-otro-dato": lambda: self.tsa_otra(cuerpo, "otro-dato"),
            "/ocsp": lambda: self.ocsp(cuerpo),
            "/ocsp-clave": lambda: self.ocsp(cuerpo, extra=["-resp_key_id"]),
            "/ocsp-sin-certs": lambda: self.ocsp(cuerpo, extra=["-resp_no_certs"]),
            "/ocsp-firma-mala": lambda: self.ocsp(cuerpo, extra=["-badsig"]),
            "/ocsp-sin-uso": lambda: self.ocsp(cuerpo, firmante="ocsp-sin-uso"),
            "/ocsp-raiz": lambda: self.ocsp(cuerpo, ca="raiz", firmante="raiz"),
            "/intermedia.crl": lambda: (self.pki / "intermedia.crl").read_bytes(),
            "/raiz.crl": lambda: (self.pki / "raiz.crl").read_bytes(),
            "/basura": lambda: b"esto no es DER\x00\xff" * 8,
        }
        if ruta.startswith("/truncado/"):
            completa = self.respuesta(ruta[len("/truncado"):], cuerpo)
            return None if completa is None else (completa[0], completa[1], completa[2][:len(completa[2]) // 2])
        if ruta not in rutas:
            return None
        return 200, _tipo(ruta), rutas[ruta]()


def _tipo(ruta):
    """The content type real services answer with (RFC 3161, RFC 6960, RFC 2585)."""
    if ruta.startswith("/tsa"):
        return "application/timestamp-reply"
    if ruta.startswith("/ocsp"):
        return "application/ocsp-response"
    if ruta.endswith(".crl"):
        return "application/pkix-crl"
    return "application/octet-stream"


class Manejador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, formato, *args):
        pass

    def _anotar(self, cuerpo):
        self.server.ultima = time.monotonic()
        linea = {"metodo": self.command, "ruta": self.path, "agente": self.headers.get("User-Agent", ""),
                 "tipo": self.headers.get("Content-Type", ""), "largo": len(cuerpo)}
        with open(self.server.carpeta / "par.log", "a") as registro:
            registro.write(json.dumps(linea) + "\n")

    def _enviar(self, estado, tipo, cuerpo, cabeceras=()):
        self.send_response(estado)
        self.send_header("Content-Type", tipo)
        self.send_header("Content-Length", str(len(cuerpo)))
        for nombre, valor in cabeceras:
            self.send_header(nombre, valor)
        self.end_headers()
        try:
            self.wfile.write(cuerpo)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _colgar(self):
        # Holds the connection without answering until the client leaves.
        fin = time.monotonic() + ESPERA_COLGADO
        while time.monotonic() < fin:
            listo, _, _ = select.select([self.connection], [], [], 1)
            if listo and not self.connection.recv(1, socket.MSG_PEEK):
                break
        self.close_connection = True

    def _grande(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(GRANDE))
        self.end_headers()
        bloque = bytes(i % 251 for i in range(251 * 4096))
        enviados = 0
        try:
            while enviados < GRANDE:
                trozo = bloque[:min(len(bloque), GRANDE - enviados)]
                self.wfile.write(trozo)
                enviados += len(trozo)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _atender(self):
        largo = int(self.headers.get("Content-Length", "0") or "0")
        cuerpo = self.rfile.read(largo) if largo > 0 else b""
        self._anotar(cuerpo)
        url = urllib.parse.urlsplit(self.path)
        ruta = url.path
        if ruta == "/colgar":
            return self._colgar()
        if ruta == "/muerto":
            self.close_connection = True
            return
        if ruta == "/grande":
            return self._grande()
        if ruta in ("/404", "/500"):
            return self._enviar(int(ruta[1:]), "text/plain", b"fallo de prueba\n")
        if ruta == "/eco":
            eco = {"metodo": self.command, "agente": self.headers.get("User-Agent", ""),
                   "tipo": self.headers.get("Content-Type", ""), "cuerpo": cuerpo.hex()}
            return self._enviar(200, "application/json", json.dumps(eco).encode())
        if ruta == "/redirigir":
            destino = urllib.parse.parse_qs(url.query).get("a", [""])[0]
            return self._enviar(302, "text/plain", b"", [("Location", destino)])
        try:
            respuesta = self.server.respuesta(ruta, cuerpo)
        except (subprocess.CalledProcessError, IndexError, OSError) as e:
            return self._enviar(500, "text/plain", str(e).encode())
        if respuesta is None:
            return self._enviar(404, "text/plain", b"no existe\n")
        self._enviar(*respuesta)

    do_GET = _atender
    do_POST = _atender


def _vivo(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _vigilar(servidor, dueno):
    while time.monotonic() - servidor.ultima < INACTIVIDAD and (dueno is None or _vivo(dueno)):
        time.sleep(1)
    servidor.shutdown()


def _pid_propio(carpeta):
    """The pid in par.json when that process is still our peer for carpeta."""
    try:
        pid = json.loads((carpeta / "par.json").read_text())["pid"]
        linea = pathlib.Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")
    except (OSError, ValueError, KeyError):
        return None
    return pid if b"iniciar" in linea and str(carpeta).encode() in linea else None


def parar(carpeta):
    carpeta = pathlib.Path(carpeta).resolve()
    pid = _pid_propio(carpeta)
    if pid is None:
        return
    os.kill(pid, signal.SIGTERM)
    for _ in range(50):
        if _pid_propio(carpeta) is None:
            return
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)


def iniciar(carpeta, dueno=None):
    carpeta = pathlib.Path(carpeta).resolve()
    parar(carpeta)
    carpeta.mkdir(parents=True, exist_ok=True)
    for viejo in ("par.json", "par.log"):
        (carpeta / viejo).unlink(missing_ok=True)
    subprocess.run(["rm", "-rf", str(carpeta / "pki")], check=True)
    servidor = Par(carpeta)
    puerto = servidor.server_address[1]
    pki.crear(carpeta / "pki", puerto)
    pid = os.fork()
    if pid == 0:
        os.setsid()
        nulo = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(nulo, fd)
        threading.Thread(target=_vigilar, args=(servidor, dueno), name="par-vigilante", daemon=True).start()
        servidor.serve_forever(poll_interval=0.5)
        if dueno is not None and not _vivo(dueno):
            # Its test executable died without stopping it: nobody else will
            # clean its private folder either.
            subprocess.run(["rm", "-rf", str(carpeta)])
        os._exit(0)
    servidor.socket.close()
    (carpeta / "par.json").write_text(json.dumps({"puerto": puerto, "pid": pid}))
    print(puerto)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "iniciar":
        iniciar(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] in ("iniciar", "parar"):
        {"iniciar": iniciar, "parar": parar}[sys.argv[1]](sys.argv[2])
    else:
        sys.exit("uso: par.py iniciar CARPETA [PID] | par.py parar CARPETA")
