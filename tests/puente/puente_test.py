"""The JSON-lines bridge as a test harness sees it: replies by id, progress and
events as lines, scheme answers in base64, the quit guard, and the end of
input ending the program after the pending replies."""

import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

PUENTE = sys.argv.pop(1)
FIXTURES = pathlib.Path(os.environ["QEL_FIXTURES"])


class Puente:
    def __init__(self, *args, datos, path=None):
        env = dict(os.environ, XDG_DATA_HOME=datos)
        if path is not None:
            env["PATH"] = path
        self.proceso = subprocess.Popen([PUENTE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env, cwd=datos)
        self.eventos = []

    def enviar(self, **linea):
        self.proceso.stdin.write(json.dumps(linea) + "\n")
        self.proceso.stdin.flush()

    def leer(self, id_):
        """The next line for `id_`; events met on the way are kept."""
        for linea in self.proceso.stdout:
            mensaje = json.loads(linea)
            if "evento" in mensaje:
                self.eventos.append(mensaje)
            elif mensaje.get("id") == id_:
                return mensaje
        raise AssertionError("the bridge ended without answering %r" % id_)

    def llamar(self, id_, nombre, **args):
        self.enviar(id=id_, nombre=nombre, args=args)
        return self.leer(id_)

    def respuesta(self, id_):
        """The reply to `id_`, past its progress lines."""
        while True:
            mensaje = self.leer(id_)
            if "avance" not in mensaje:
                return mensaje

    def terminar(self):
        self.proceso.stdin.close()
        return self.proceso.wait(timeout=60)


class PruebasDelPuente(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.datos = self.tmp.name
        pathlib.Path(self.datos, "a.PDF").write_bytes((FIXTURES / "plano.pdf").read_bytes())
        pathlib.Path(self.datos, "notas.txt").write_text("x")

    def tearDown(self):
        self.tmp.cleanup()

    def test_ordenes_documentos_y_esquema(self):
        p = Puente("a.PDF", "falta.pdf", "notas.txt", datos=self.datos)
        self.assertEqual(p.llamar(1, "archivos_pendientes"), {"id": 1, "ok": [self.datos + "/a.PDF"]})
        self.assertEqual(p.llamar(2, "archivos_pendientes"), {"id": 2, "ok": []})
        self.assertEqual(p.llamar(3, "plataforma"), {"id": 3, "ok": "linux"})
        self.assertEqual(p.llamar(4, "abrir_documento", ruta=self.datos + "/a.PDF"),
                         {"id": 4, "ok": {"id": 1, "locked": False}})
        self.assertEqual(p.llamar(5, "info_documento", id=1)["ok"]["page_count"], 3)
        self.assertEqual(p.llamar(6, "nada")["err"], "command nada not found")
        self.assertEqual(p.llamar(7, "info_documento", id="1")["err"],
                         'invalid args `id` for command `info_documento`: invalid type: string "1", expected u64')
        self.assertEqual(p.llamar(8, "info_documento", id=5)["err"], {"tipo": "NoSuchDoc"})

        p.enviar(id=9, url="qelpdf://localhost/pagina/1/0?escala=0.50")
        imagen = p.leer(9)
        self.assertEqual((imagen["estado"], imagen["tipo"]), (200, "image/png"))
        self.assertTrue(base64.b64decode(imagen["cuerpo"]).startswith(b"\x89PNG\r\n\x1a\n"))
        p.enviar(id=10, url="qelpdf://localhost/pagina/1/9")
        falta = p.leer(10)
        self.assertEqual((falta["estado"], base64.b64decode(falta["cuerpo"]).decode()),
                         (404, "la página 9 no existe (el documento tiene 3)"))
        self.assertEqual(p.terminar(), 0)

    def test_texto_para_editar(self):
        p = Puente(datos=self.datos)
        for n, nombre in enumerate(["texto_editar.pdf", "fuentes_cairo.pdf", "fuentes_raras.pdf"], start=1):
            self.assertEqual(p.llamar(n, "abrir_documento", ruta=str(FIXTURES / nombre))["ok"]["id"], n)
        bloques = p.llamar(10, "bloques_texto", id=1, pagina=0)["ok"]
        self.assertEqual([b["indice"] for b in bloques], list(range(9)))
        self.assertEqual((bloques[2]["alineacion"], bloques[3]["alineacion"], bloques[4]["alineacion"]),
                         ("justificada", "centro", "derecha"))
        self.assertEqual(p.llamar(11, "bloques_texto", id=1, pagina=1), {"id": 11, "ok": []})
        self.assertEqual(p.llamar(12, "color_fondo", id=1, pagina=0, rect=bloques[8]["rect"])["ok"], [200, 0, 0])
        self.assertEqual(p.llamar(13, "color_fondo", id=1, pagina=0, rect=[-90, -90, -40, -40])["ok"],
                         [255, 255, 255])
        ida = p.llamar(14, "seleccion_texto", id=1, pagina=0, a=[104, 238], b=[80, 267])["ok"]
        vuelta = p.llamar(15, "seleccion_texto", id=1, pagina=0, a=[80, 267], b=[104, 238])["ok"]
        self.assertEqual((len(ida), ida), (3, vuelta))
        # A subset font as cairo writes it: only its own characters, and a space.
        cairo = p.llamar(16, "bloques_texto", id=2, pagina=0)["ok"]
        self.assertEqual([(b["texto"], b["fuente"], b["disponibles"]) for b in cairo],
                         [("Hola mundo, qu\u00e9 tal", "NotoSans-Regular", " ,Hadlmnoqtu\u00e9")])
        # A font name MuPDF cut inside a UTF-8 sequence still reaches the page whole.
        raras = p.llamar(17, "bloques_texto", id=3, pagina=0)["ok"]
        self.assertEqual([b["fuente"] for b in raras],
                         ["UnaFuenteDeNombreMuyLargoQueMuPDFCortaEn", "FuenteConUnNombreQueSeCortaEnL\u00f1aEne"])
        self.assertEqual(p.llamar(18, "bloques_texto", id=1, pagina=3)["err"],
                         {"tipo": "PageOutOfRange", "detalle": {"page": 3, "count": 3}})
        self.assertEqual(p.terminar(), 0)

    def test_imprimir_comprueba_el_documento(self):
        """The print checks and their codes, in the order they win. Without a
        window the bridge has no print dialog: a document that passes them
        all is refused with "NoDisponible", and leaves no job pending."""
        p = Puente(datos=self.datos)
        for n, nombre in enumerate(["plano.pdf", "aes256.pdf", "rc4.pdf", "solo_dueno.pdf"], start=1):
            self.assertEqual(p.llamar(n, "abrir_documento", ruta=str(FIXTURES / nombre))["ok"]["id"], n)
        casos = [
            ({"id": 9}, "Documento"),
            ({"id": 1}, "NoDisponible"),
            ({"id": 2}, "Contrasena"),
            ({"id": 2, "contrasena": None}, "Contrasena"),
            ({"id": 2, "contrasena": "otra"}, "Contrasena"),
            ({"id": 2, "contrasena": "usuario"}, "NoDisponible"),
            ({"id": 3, "contrasena": "usuario"}, "Restringido"),
            ({"id": 3, "contrasena": "dueno"}, "NoDisponible"),
            ({"id": 4}, "NoDisponible"),
            ({"id": 4, "contrasena": "otra"}, "NoDisponible"),
            ({"id": "1"}, 'invalid args `id` for command `imprimir`: invalid type: string "1", expected u64'),
            ({"id": 1, "contrasena": 5},
             "invalid args `contrasena` for command `imprimir`: invalid type: integer `5`, expected a string"),
        ]
        for n, (args, esperado) in enumerate(casos, start=10):
            with self.subTest(args=args):
                self.assertEqual(p.llamar(n, "imprimir", **args), {"id": n, "err": esperado})
        self.assertEqual(p.terminar(), 0)

    def test_las_respuestas_pendientes_salen_antes_del_fin(self):
        p = Puente(datos=self.datos)
        for n in range(20):
            p.enviar(id=n, nombre="abrir_documento", args={"ruta": str(FIXTURES / "plano.pdf")})
        p.proceso.stdin.close()
        respuestas = [json.loads(linea) for linea in p.proceso.stdout]
        self.assertEqual(p.proceso.wait(timeout=60), 0)
        self.assertEqual(sorted(r["id"] for r in respuestas), list(range(20)))
        self.assertEqual(sorted(r["ok"]["id"] for r in respuestas), list(range(1, 21)))

    def test_argumentos_anidados_muy_hondo(self):
        """Arguments and ids nested 10,000 levels deep are answered, and the
        bridge goes on serving."""
        p = Puente(datos=self.datos)
        hondo = "[" * 10000 + "]" * 10000
        p.proceso.stdin.write('{"id":1,"nombre":"info_documento","args":%s}\n' % hondo)
        p.proceso.stdin.write('{"id":%s,"nombre":"plataforma"}\n' % hondo)
        p.proceso.stdin.flush()
        self.assertTrue(p.leer(1)["err"].startswith("invalid args `id` for command `info_documento`"))
        self.assertEqual(p.leer(None), {"id": None, "ok": "linux"})
        self.assertEqual(p.llamar(3, "plataforma"), {"id": 3, "ok": "linux"})
        self.assertEqual(p.terminar(), 0)

    def test_el_avance_de_una_conversion_llega_antes_que_la_respuesta(self):
        p = Puente(datos=self.datos)
        doc = p.llamar(1, "abrir_documento", ruta=str(FIXTURES / "conv_texto.pdf"))["ok"]["id"]
        destino = self.datos + "/texto.txt"
        p.enviar(id=2, nombre="convertir_a_texto", args={"id": doc, "destino": destino, "avance": {"__canal": 7}})
        lineas = [p.leer(2) for _ in range(5)]
        self.assertEqual(lineas, [{"id": 2, "avance": {"hecho": n, "total": 3}} for n in range(4)] + [{"id": 2, "ok": 3}])
        self.assertEqual(pathlib.Path(destino).read_text().count("\f"), 2)
        self.assertEqual(p.terminar(), 0)

    def test_la_guardia_de_salida(self):
        p = Puente(datos=self.datos)
        self.assertEqual(p.llamar(1, "marcar_cambios", hay=True), {"id": 1, "ok": None})
        p.enviar(id=2, salir=True)
        self.assertEqual(p.leer(2), {"id": 2, "retenida": True})
        self.assertEqual(p.eventos, [{"evento": "pedir-salir", "carga": None}])
        p.enviar(id=3, salir=True)
        self.assertEqual(p.leer(3), {"id": 3, "retenida": False})
        self.assertEqual(p.proceso.wait(timeout=60), 0, "a quit that is not held ends the program")

    def test_firmar_a_mano(self):
        """Places to sign, then a library image and a date stamped in both ways
        of saving; a signature the library lacks writes nothing."""
        p = Puente(datos=self.datos)
        p.enviar(id=1, nombre="firmas_importar",
                 args={"ruta": str(FIXTURES / "firma_roja.png"), "nombre": "R", "quitarFondo": False})
        firma = p.leer(1)["ok"]["id"]
        regla = p.llamar(2, "abrir_documento", ruta=str(FIXTURES / "lugares_regla.pdf"))["ok"]["id"]
        lugares = p.llamar(3, "lugares_firma", id=regla, desde=0, hasta=1)["ok"]
        self.assertEqual([(l["tipo"], l["etiqueta"], l["campo"]) for l in lugares], [("linea", "Firma", None)])
        estampas = [{"pagina": 0, "rect": lugares[0]["rect"], "firma": firma}]
        textos = [{"pagina": 0, "x": 30, "y": 250, "tamano": 10, "texto": "1 de mayo de 2024"}]
        for n, (archivo, modo) in enumerate([("lugares_regla.pdf", "contenido"),
                                             ("estampar_firmado.pdf", "incremental")]):
            ident = p.llamar(10 + n, "abrir_documento", ruta=str(FIXTURES / archivo))["ok"]["id"]
            destino = pathlib.Path(self.datos, "firmado-" + archivo)
            self.assertEqual(p.llamar(20 + n, "firmar", id=ident, estampas=estampas, textos=textos,
                                      destino=str(destino)), {"id": 20 + n, "ok": modo})
            subprocess.run(["qpdf", "--check", str(destino)], check=True, stdout=subprocess.DEVNULL)
        falta = pathlib.Path(self.datos, "falta.pdf")
        self.assertEqual(p.llamar(30, "firmar", id=regla, estampas=[dict(estampas[0], firma="abc123")],
                                  textos=[], destino=str(falta)), {"id": 30, "err": {"tipo": "NotFound"}})
        self.assertFalse(falta.exists())
        self.assertEqual(p.terminar(), 0)

    def test_editar(self):
        """An edit batch as the editing page sends it: an edited block, a
        removing cover and a highlight; a signed document refuses the cover."""
        p = Puente(datos=self.datos)
        ident = p.llamar(1, "abrir_documento", ruta=str(FIXTURES / "texto_editar.pdf"))["ok"]["id"]
        bloques = p.llamar(2, "bloques_texto", id=ident, pagina=0)["ok"]
        estilo = {"familia": "original", "tamano": bloques[0]["tamano"], "color": [0, 0, 0],
                  "alineacion": "izquierda", "interlineado": None}
        r = bloques[1]["rect"]
        lote = {"bloques": [{"pagina": 0, "indice": 0, "rect": bloques[0]["rect"], "texto": "Otra linea",
                             "estilo": estilo}],
                "tapas": [{"pagina": 0, "rect": r, "color": [255, 255, 255], "borrar": True}],
                "marcas": [{"tipo": "resaltado", "pagina": 0, "color": [255, 255, 0], "opacidad": 0.4,
                            "quads": [[r["x0"], r["y0"], r["x1"], r["y0"], r["x0"], r["y1"], r["x1"], r["y1"]]]}]}
        destino = pathlib.Path(self.datos, "editado.pdf")
        self.assertEqual(p.llamar(3, "editar", id=ident, ediciones=lote, destino=str(destino)),
                         {"id": 3, "ok": {"modo": "contenido", "sustituidas": 0, "sin_letra": False,
                                          "fuera_de_caja": []}})
        subprocess.run(["qpdf", "--check", str(destino)], check=True, stdout=subprocess.DEVNULL)
        texto = subprocess.run(["pdftotext", str(destino), "-"], check=True, capture_output=True, text=True).stdout
        self.assertIn("Otra linea", texto)
        self.assertNotIn(bloques[1]["texto"].split()[0], texto)
        firmado = p.llamar(4, "abrir_documento", ruta=str(FIXTURES / "estampar_firmado.pdf"))["ok"]["id"]
        otro = pathlib.Path(self.datos, "firmado.pdf")
        lote["tapas"][0]["pagina"] = 0
        self.assertEqual(p.llamar(5, "editar", id=firmado, ediciones={"tapas": lote["tapas"]}, destino=str(otro)),
                         {"id": 5, "err": {"tipo": "Firmado"}})
        self.assertFalse(otro.exists())
        self.assertEqual(p.terminar(), 0)


    def test_libreoffice_con_un_path_sin_carpetas_del_sistema(self):
        """Started with a search path that lacks the system's folders, the
        program finds Debian's LibreOffice and converts with it: its start-up
        script is given the system's folders (before, it was offered and the
        conversion failed with exit status 127)."""
        carta = pathlib.Path(self.datos, "carta.rtf")
        carta.write_text(r"{\rtf1\ansi Hola desde QEL}")
        destino = pathlib.Path(self.datos, "carta.pdf")
        p = Puente(datos=self.datos, path="/nada")
        self.assertTrue(p.llamar(1, "estado_libreoffice")["ok"]["disponible"])
        p.enviar(id=2, nombre="convertir_a_pdf", args={"rutas": [str(carta)], "destino": str(destino),
                                                        "avance": {"__canal": 2}})
        self.assertEqual(p.respuesta(2), {"id": 2, "ok": None})
        texto = subprocess.run(["pdftotext", str(destino), "-"], check=True, capture_output=True, text=True).stdout
        self.assertIn("Hola desde QEL", texto)
        self.assertEqual(p.terminar(), 0)

if __name__ == "__main__":
    unittest.main()
