"""The digital-signature commands through the real dispatcher: the settings,
the PKCS#11 modules of a SoftHSM2 token, the identities of a throwaway NSS
database, the certificate of a PKCS#12 file, signing into a file and
verifying it, all with the test PKI and its loopback peer; pdfsig judges the
files signed here on its own.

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
PAR = pathlib.Path(os.environ["QEL_FIRMA"])
PKI = PAR / "pki"
FIXTURES = pathlib.Path(os.environ["QEL_FIXTURES"])


def correr(*orden, **kw):
    subprocess.run(orden, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def pdfsig(ruta):
    return subprocess.run(["pdfsig", "-nocert", str(ruta)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True).stdout


def p12(nombre="firmante", contrasena="clave"):
    return {"tipo": "p12", "ruta": str(PKI / (nombre + ".p12")), "contrasena": contrasena}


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

        doc = p.llamar("abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"]
        destino = self.carpeta / "token.pdf"
        origen = {"tipo": "token", "modulo": SOFTHSM, "ranura": ranura, "id": "0a", "pin": "1234"}
        firmado = p.llamar("firmar_digital", id=doc, origen=origen, campo=None, apariencia=None, destino=str(destino))
        self.assertEqual((firmado["ok"]["nivel"], firmado["ok"]["firmante"]["nombre"]), ("B-B", "Firmante P-256"))
        self.assertIn("Signature is Valid.", pdfsig(destino))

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

    def test_firmar_y_verificar(self):
        """A PKCS#12 signature offline (B-B), then with the peer's TSA and
        revocation data (B-LT), each verified through the bridge."""
        p = self.puente()
        original = (FIXTURES / "plano.pdf").read_bytes()
        doc = p.llamar("abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"]
        destino = self.carpeta / "plano-firmado.pdf"
        r = p.llamar("firmar_digital", id=doc, origen=p12(), campo=None, apariencia=None, destino=str(destino))["ok"]
        self.assertEqual(list(r), ["nivel", "avisos", "firmante"])
        self.assertEqual((r["nivel"], r["avisos"], r["firmante"]["nombre"]), ("B-B", [], "Firmante RSA"))
        self.assertEqual((FIXTURES / "plano.pdf").read_bytes(), original)
        self.assertEqual([f.name for f in self.carpeta.iterdir() if f.name.startswith(".")], [],
                         "no temporary file is left beside the destination")
        salida = pdfsig(destino)
        self.assertIn("Signature is Valid.", salida)
        self.assertIn("Total document signed", salida)

        firmado = p.llamar("abrir_documento", ruta=str(destino))["ok"]["id"]
        [estado] = p.llamar("verificar_firmas", id=firmado)["ok"]
        self.assertEqual((estado["integridad"], estado["cubre_todo"], estado["nivel"], estado["firmante"]["nombre"],
                          estado["confianza"]["estado"], estado["visible"]),
                         ("intacta", True, "B-B", "Firmante RSA", "no_confiable", False))
        self.assertEqual(p.llamar("verificar_firmas", id=doc)["ok"], [], "a document without signatures")

        puerto = json.loads((PAR / "par.json").read_text())["puerto"]
        p.llamar("firma_guardar_ajustes", nuevos={"tsa": "http://127.0.0.1:%d/tsa" % puerto, "ltv": True})
        largo = self.carpeta / "plano-blt.pdf"
        apariencia = {"pagina": 0, "rect": [40, 40, 240, 100], "firma": None, "lineas": ["Firmado por Firmante RSA"]}
        r = p.llamar("firmar_digital", id=doc, origen=p12(), campo=None, apariencia=apariencia, destino=str(largo))
        self.assertEqual((r["ok"]["nivel"], r["ok"]["avisos"]), ("B-LT", []))
        self.assertIn("Signature is Valid.", pdfsig(largo))
        blt = p.llamar("abrir_documento", ruta=str(largo))["ok"]["id"]
        [estado] = p.llamar("verificar_firmas", id=blt)["ok"]
        self.assertEqual((estado["integridad"], estado["nivel"], estado["validacion_despues"],
                          estado["otros_cambios_despues"], estado["sello_valido"], estado["visible"],
                          estado["pagina"]),
                         ("intacta", "B-LT", 1, 0, True, True, 0))

    def test_firmar_digital_falla_sin_escribir(self):
        p = self.puente()
        doc = p.llamar("abrir_documento", ruta=str(FIXTURES / "plano.pdf"))["ok"]["id"]
        destino = self.carpeta / "firmado.pdf"
        base = {"id": doc, "origen": p12(), "campo": None, "apariencia": None, "destino": str(destino)}
        casos = [
            ({"origen": p12(contrasena="otra")}, {"tipo": "Contrasena"}),
            ({"origen": p12(contrasena="otra"),
              "apariencia": {"pagina": 0, "rect": [0, 0, 90, 40], "firma": "abc123"}},
             {"tipo": "Motor", "detalle": {"tipo": "NotFound"}}),
            ({"destino": str(self.carpeta / "no-hay" / "firmado.pdf")}, "Escritura"),
            ({"id": 99}, {"tipo": "Motor", "detalle": {"tipo": "NoSuchDoc"}}),
            ({"origen": {"tipo": "llavero"}},
             "invalid args `origen` for command `firmar_digital`: missing field `huella`"),
            ({"origen": dict(p12(), tipo="P12")},
             "invalid args `origen` for command `firmar_digital`: unknown variant `P12`, "
             "expected one of `p12`, `llavero`, `token`"),
        ]
        # A key whose certificate may only encipher keys is refused before
        # anything is signed or written.
        cifrado = self.carpeta / "cifrado.p12"
        correr("openssl", "pkcs12", "-export", "-inkey", str(PKI / "cifrado.key"), "-in", str(PKI / "cifrado.crt"),
               "-passout", "pass:clave", "-out", str(cifrado))
        casos.append(({"origen": {"tipo": "p12", "ruta": str(cifrado), "contrasena": "clave"}},
                      {"tipo": "UsoCertificado",
                       "detalle": "el uso de la clave no incluye firma digital ni no repudio"}))
        for cambio, error in casos:
            with self.subTest(cambio=cambio):
                respuesta = p.llamar("firmar_digital", **dict(base, **cambio))["err"]
                if error == "Escritura":
                    self.assertEqual((respuesta["tipo"], respuesta["detalle"]["tipo"]), ("Motor", "Escritura"))
                else:
                    self.assertEqual(respuesta, error)
                self.assertEqual(sorted(f.name for f in self.carpeta.iterdir() if f.suffix != ".p12"), ["home"])

        bloqueado = p.llamar("abrir_documento", ruta=str(FIXTURES / "aes256.pdf"))["ok"]
        self.assertTrue(bloqueado["locked"])
        self.assertEqual(p.llamar("verificar_firmas", id=bloqueado["id"])["err"],
                         {"tipo": "Motor", "detalle": {"tipo": "Locked"}})


if __name__ == "__main__":
    unittest.main()
