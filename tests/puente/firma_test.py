"""The digital-signature commands through the real dispatcher: the settings,
the PKCS#11 modules of a SoftHSM2 token, the identities of a throwaway NSS
database and the certificate of a PKCS#12 file, all of the test PKI.

    firma_test.py PUENTE SOFTHSM_MODULE   (QEL_FIRMA names the peer's folder)
"""

import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

PUENTE = sys.argv.pop(1)
SOFTHSM = sys.argv.pop(1)
PKI = pathlib.Path(os.environ["QEL_FIRMA"]) / "pki"


def correr(*orden, **kw):
    subprocess.run(orden, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def huella(nombre):
    return hashlib.sha256((PKI / (nombre + ".der")).read_bytes()).hexdigest()


class Puente:
    def __init__(self, carpeta, **entorno):
        env = dict(os.environ, XDG_DATA_HOME=str(carpeta / "datos"), HOME=str(carpeta / "home"), **entorno)
        self.proceso = subprocess.Popen([PUENTE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=env, cwd=carpeta)
        self.n = 0

    def llamar(self, nombre, **args):
        self.n += 1
        self.proceso.stdin.write(json.dumps({"id": self.n, "nombre": nombre, "args": args}) + "\n")
        self.proceso.stdin.flush()
        for linea in self.proceso.stdout:
            mensaje = json.loads(linea)
            if mensaje.get("id") == self.n:
                return mensaje
        raise AssertionError("the bridge ended without answering " + nombre)

    def terminar(self):
        self.proceso.stdin.close()
        return self.proceso.wait(timeout=60)


class OrdenesDeFirma(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.carpeta = pathlib.Path(self.tmp.name)
        (self.carpeta / "home").mkdir()

    def tearDown(self):
        self.tmp.cleanup()

    def puente(self, **entorno):
        p = Puente(self.carpeta, **entorno)
        self.addCleanup(p.terminar)
        return p

    def test_ajustes(self):
        p = self.puente()
        archivo = self.carpeta / "datos/QEL PDF/ajustes-firma.json"
        self.assertEqual(p.llamar("firma_ajustes"), {"id": 1, "ok": {"tsa": "", "ltv": False, "pkcs11": ""}})
        guardados = {"tsa": "https://tsa.example", "ltv": True, "pkcs11": " /m.so"}
        self.assertEqual(p.llamar("firma_guardar_ajustes", nuevos={"tsa": " https://tsa.example\t", "ltv": True,
                                                                    "pkcs11": " /m.so", "otro": 1})["ok"], guardados)
        texto = archivo.read_bytes()
        self.assertEqual(texto, b'{\n  "tsa": "https://tsa.example",\n  "ltv": true,\n  "pkcs11": " /m.so"\n}')
        casos = [
            ({"tsa": "ftp://a"}, {"err": {"tipo": "Red", "detalle": "dirección no válida: ftp://a"}}),
            ({"ltv": "si"}, {"err": 'invalid args `nuevos` for command `firma_guardar_ajustes`: '
                                    'invalid value: map, expected struct AjustesFirma'}),
            ([1, 2, 3, 4], {"err": 'invalid args `nuevos` for command `firma_guardar_ajustes`: '
                                   'invalid value: sequence, expected struct AjustesFirma'}),
        ]
        for nuevos, esperado in casos:
            with self.subTest(nuevos=nuevos):
                respuesta = p.llamar("firma_guardar_ajustes", nuevos=nuevos)
                self.assertEqual({k: v for k, v in respuesta.items() if k != "id"}, esperado)
                self.assertEqual(archivo.read_bytes(), texto, "a refused save leaves the file as it was")
        self.assertEqual(p.llamar("firma_ajustes")["ok"], guardados)
        self.assertEqual(p.llamar("firma_guardar_ajustes", nuevos=[""])["ok"], {"tsa": "", "ltv": False, "pkcs11": ""})
        self.assertEqual(p.llamar("pkcs11_bibliotecas")["ok"],
                         [r for r in p.llamar("pkcs11_bibliotecas")["ok"] if pathlib.Path(r).is_file()])

    def test_token_softhsm(self):
        conf = self.carpeta / "softhsm2.conf"
        (self.carpeta / "tokens").mkdir()
        conf.write_text("directories.tokendir = %s\nobjectstore.backend = file\n" % (self.carpeta / "tokens"))
        entorno = {"SOFTHSM2_CONF": str(conf)}
        env = dict(os.environ, **entorno)
        correr("softhsm2-util", "--init-token", "--free", "--label", "Prueba QEL", "--so-pin", "0000",
               "--pin", "1234", env=env)
        clave = self.carpeta / "k.pem"
        correr("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", str(PKI / "firmante256.key"), "-out", str(clave))
        correr("softhsm2-util", "--import", str(clave), "--token", "Prueba QEL", "--pin", "1234",
               "--label", "firmante256", "--id", "0a", env=env)
        correr("pkcs11-tool", "--module", SOFTHSM, "--token-label", "Prueba QEL", "--login", "--pin", "1234",
               "--write-object", str(PKI / "firmante256.der"), "--type", "cert", "--id", "0a",
               "--label", "firmante256", env=env)

        p = self.puente(**entorno)
        tokens = p.llamar("pkcs11_tokens", modulo=SOFTHSM)["ok"]
        self.assertEqual([t["nombre"] for t in tokens], ["Prueba QEL"])
        ranura = tokens[0]["ranura"]
        certificados = p.llamar("pkcs11_certificados", modulo=SOFTHSM, ranura=ranura, pin="1234")["ok"]
        self.assertEqual([(c["ranura"], c["token"], c["id"], c["info"]["nombre"], c["info"]["huella"])
                          for c in certificados],
                         [(ranura, "Prueba QEL", "0a", "Firmante P-256", huella("firmante256"))])
        self.assertEqual(list(certificados[0]), ["ranura", "token", "id", "info"])
        self.assertEqual(p.llamar("pkcs11_certificados", modulo=SOFTHSM, ranura=ranura, pin="9999")["err"],
                         {"tipo": "Pin"})
        self.assertEqual(p.llamar("pkcs11_certificados", modulo=SOFTHSM, ranura=str(ranura), pin="1234")["err"],
                         "invalid args `ranura` for command `pkcs11_certificados`: "
                         'invalid type: string "%d", expected u64' % ranura)
        falta = p.llamar("pkcs11_tokens", modulo=str(self.carpeta / "no-hay.so"))["err"]
        self.assertEqual(falta["tipo"], "Dispositivo")

    def test_identidades_nss(self):
        p = self.puente()
        self.assertEqual(p.llamar("llavero_identidades"), {"id": 1, "ok": []}, "no database: no identity")
        base = self.carpeta / "home/.pki/nssdb"
        base.mkdir(parents=True)
        correr("certutil", "-N", "-d", "sql:" + str(base), "--empty-password")
        correr("pk12util", "-i", str(PKI / "firmante.p12"), "-d", "sql:" + str(base), "-W", "clave")
        identidades = p.llamar("llavero_identidades")["ok"]
        self.assertEqual([(i["huella"], i["info"]["nombre"]) for i in identidades],
                         [(huella("firmante"), "Firmante RSA")])
        self.assertEqual(list(identidades[0]), ["huella", "info"])

    def test_certificado_p12(self):
        p = self.puente()
        info = p.llamar("certificado_p12", ruta=str(PKI / "firmante384.p12"), contrasena="clave")["ok"]
        self.assertEqual(list(info), ["nombre", "emisor", "identificador", "serie", "desde", "hasta", "huella",
                                      "uso_firma"])
        self.assertEqual((info["nombre"], info["emisor"], info["huella"], info["uso_firma"]),
                         ("Firmante P-384", "QEL Pruebas Intermedia", huella("firmante384"), True))
        casos = [
            (PKI / "firmante.p12", "otra", {"tipo": "Contrasena"}),
            (PKI / "solo-certificados.p12", "clave", {"tipo": "SinClave"}),
            (self.carpeta / "no-hay.p12", "clave", {"tipo": "Formato", "detalle": "No such file or directory"}),
            (self.carpeta, "clave", {"tipo": "Formato", "detalle": "Is a directory"}),
        ]
        for ruta, contrasena, error in casos:
            with self.subTest(ruta=ruta.name):
                self.assertEqual(p.llamar("certificado_p12", ruta=str(ruta), contrasena=contrasena)["err"], error)
        self.assertEqual(p.llamar("certificado_p12", ruta=str(PKI / "firmante.p12"))["err"],
                         "invalid args `contrasena` for command `certificado_p12`: "
                         "command certificado_p12 missing required key contrasena")


if __name__ == "__main__":
    unittest.main()
