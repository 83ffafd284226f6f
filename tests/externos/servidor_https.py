#!/usr/bin/env python3
"""A loopback HTTPS server for the download tests.

servidor_https.py CARPETA CERT CLAVE ARCHIVO_PUERTO REGISTRO

Serves the files of CARPETA on 127.0.0.1 at a port the system picks, written
to ARCHIVO_PUERTO once it listens. The first path component says how:
/ok/NAME the file, /extra/NAME one byte more than the file, /corto/NAME one
byte less; anything else is 404. Each request path is appended to REGISTRO.
It stops by itself after 300 requests or 300 seconds.
"""
import http.server
import os
import ssl
import sys
import time

carpeta, cert, clave, archivo_puerto, registro = sys.argv[1:6]


class Manejador(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(registro, "a") as r:
            r.write(self.path + "\n")
        partes = self.path.strip("/").split("/")
        ruta = os.path.join(carpeta, partes[-1]) if len(partes) == 2 else ""
        if partes[0] not in ("ok", "extra", "corto") or not os.path.isfile(ruta):
            self.send_error(404)
            return
        with open(ruta, "rb") as f:
            cuerpo = f.read()
        if partes[0] == "extra":
            cuerpo += b"!"
        elif partes[0] == "corto":
            cuerpo = cuerpo[:-1]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(cuerpo)))
        self.end_headers()
        self.wfile.write(cuerpo)


servidor = http.server.HTTPServer(("127.0.0.1", 0), Manejador)
contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexto.load_cert_chain(cert, clave)
servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
servidor.timeout = 1
with open(archivo_puerto + ".tmp", "w") as f:
    f.write(str(servidor.server_address[1]))
os.rename(archivo_puerto + ".tmp", archivo_puerto)
fin = time.monotonic() + 300
for _ in range(300):
    if time.monotonic() > fin:
        break
    servidor.handle_request()
