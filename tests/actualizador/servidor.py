"""An HTTPS server on 127.0.0.1 for the updater's tests, with a certificate
of its own made at start.

Usage: servidor.py CARPETA
Makes CARPETA/servidor.crt (the certificate to trust) and its key, serves the
files of CARPETA/web, prints its port on a line, and ends when its standard
input closes (when the test that started it ends, however it ends). Besides
the files:
  /cortado/RUTA   the file's whole length announced, half of it sent
  /a-http/RUTA    a redirect to the same file over plain http
"""
import functools
import http.server
import os
import ssl
import subprocess
import sys
import threading

carpeta = sys.argv[1]
certificado = os.path.join(carpeta, "servidor.crt")
clave = os.path.join(carpeta, "servidor.key")
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", clave, "-out", certificado, "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
web = os.path.join(carpeta, "web")
os.makedirs(web, exist_ok=True)


class Manejador(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/cortado/"):
            with open(os.path.join(web, self.path[len("/cortado/"):]), "rb") as f:
                datos = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(datos)))
            self.end_headers()
            self.wfile.write(datos[: len(datos) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif self.path.startswith("/a-http/"):
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{puerto}/{self.path[len('/a-http/'):]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            super().do_GET()

    def log_message(self, *args):
        pass


servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Manejador, directory=web))
contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexto.load_cert_chain(certificado, clave)
servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
puerto = servidor.server_address[1]
threading.Thread(target=servidor.serve_forever, daemon=True).start()
print(puerto, flush=True)
sys.stdin.read()
