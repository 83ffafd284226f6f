// The dispatcher and the commands as the page calls them.
#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace {

using nlohmann::json;
using pruebas::BackEnd;

// Command names must match exactly: a different case, a prefix, an extra suffix, a trailing space
// or an empty name all give no reply at all.
TEST(Despachador, LosNombresSeComparanExactamente) {
  BackEnd b;
  for (const std::string nombre : {"abrir", "Abrir_documento", "abrir_documentos", "plataforma ", ""}) {
    EXPECT_EQ(b.llamar(nombre), std::nullopt) << "'" << nombre << "' is no command";
  }
  EXPECT_TRUE(b.llamar("plataforma"));
}

// At shutdown the server goes before the pool, which still runs what it holds.
TEST(Despachador, UnaPeticionQueEsperaEnElGrupoNoNecesitaAlServidor) {
  // The pool has one thread, and its task blocks until soltar is set, so the scheme request queues
  // behind it.
  pruebas::AnfitrionDePrueba anfitrion;
  qel_pdf::comandos::Estado estado({});
  qel_pdf::comandos::Pool pool(1);
  std::promise<void> soltar;
  pool.lanzar([espera = soltar.get_future().share()] { espera.wait(); });
  std::promise<qel_pdf::shell::RespuestaEsquema> respuesta;
  auto servidor = std::make_unique<qel_pdf::comandos::Servidor>(estado, anfitrion, pool);
  servidor->esquema("/pagina/1/0", std::nullopt,
                    [&](qel_pdf::shell::RespuestaEsquema r) { respuesta.set_value(std::move(r)); });
  // The server is destroyed while its request still waits in the pool.
  servidor.reset();
  soltar.set_value();
  // Once released, the queued request still answers, with status 404.
  EXPECT_EQ(respuesta.get_future().get().estado, 404);
}

TEST(Despachador, UnArgumentoQueFaltaOEsDeOtroTipoSeRechazaConSuTexto) {
  BackEnd b;
  struct Caso {
    std::string nombre;
    json args;
    std::string rechazo;
  };
  // The rejection names the argument as the page spells it: quitarFondo is required even though
  // quitar_fondo is sent. png must be an array of bytes, and 256 exceeds u8.
  const Caso casos[] = {
      {"marcar_cambios", json::object(),
       "invalid args `hay` for command `marcar_cambios`: command marcar_cambios missing required key hay"},
      {"marcar_cambios",
       {{"hay", 1}},
       "invalid args `hay` for command `marcar_cambios`: invalid type: integer `1`, expected a boolean"},
      {"desbloquear", json::object(),
       "invalid args `id` for command `desbloquear`: command desbloquear missing required key id"},
      {"info_documento",
       {{"id", "1"}},
       "invalid args `id` for command `info_documento`: invalid type: string \"1\", expected u64"},
      {"firmas_importar",
       {{"ruta", "/x.png"}, {"nombre", "a"}, {"quitar_fondo", true}},
       "invalid args `quitarFondo` for command `firmas_importar`: command firmas_importar missing required "
       "key "
       "quitarFondo"},
      {"firmas_guardar_dibujo",
       {{"nombre", "a"}, {"png", "iVBOR"}},
       "invalid args `png` for command `firmas_guardar_dibujo`: invalid type: string \"iVBOR\", expected a "
       "sequence"},
      {"firmas_guardar_dibujo",
       {{"nombre", "a"}, {"png", {137, 256}}},
       "invalid args `png` for command `firmas_guardar_dibujo`: invalid value: integer `256`, expected u8"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre + " " + c.args.dump());
    const auto r = b.llamar(c.nombre, c.args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    // The rejection arrives as a bare JSON string.
    EXPECT_EQ(r->valor, json(c.rechazo)) << "a bare string, not an error object";
  }
  // The cambios flag stays false, even after the calls to marcar_cambios that were refused.
  EXPECT_FALSE(b.estado.cambios.cambios.load()) << "a refused call changes nothing";
}

TEST(Sincronos, PlataformaExisteYPendientes) {
  pruebas::Carpeta tmp;
  pruebas::escribir(tmp / "a.pdf", std::string("x"));
  std::filesystem::create_symlink(tmp / "nada", tmp / "colgante");
  BackEnd b({"/uno.pdf", "/dos.pdf"});
  // plataforma ignores its arguments.
  EXPECT_EQ(b.ok("plataforma", {{"lo", "que sea"}}), "linux");
  // existe is true for a folder or a file, and false for an empty path, a missing file, a dangling
  // link and a path containing a NUL byte.
  const std::pair<std::string, bool> rutas[] = {
      {"", false},
      {tmp.ruta().string(), true},
      {(tmp / "a.pdf").string(), true},
      {(tmp / "b.pdf").string(), false},
      {(tmp / "colgante").string(), false},
      {(tmp / "a.pdf").string() + std::string("\0/otro", 6), false}};
  for (const auto& [ruta, existe] : rutas) EXPECT_EQ(b.ok("existe", {{"ruta", ruta}}), existe) << ruta;
  EXPECT_EQ(b.ok("archivos_pendientes"), json({"/uno.pdf", "/dos.pdf"}));
  // The pending files are handed over once, and the second call finds none.
  EXPECT_EQ(b.ok("archivos_pendientes"), json::array());
}

TEST(Sincronos, LaGuardiaDeSalida) {
  BackEnd b;
  struct Paso {
    const char* que;  // "marcar:<bool>", "salir", "salir-codigo"
    bool sale;        // for the quits: whether the application may end
    int avisos;       // "pedir-salir" events sent so far
  };
  // Traced: with no changes, a quit passes silently. Once changes are marked, a quit is refused
  // and sends one null "pedir-salir", and the next quit passes. A quit carrying an exit code
  // passes without a warning. After that, a plain quit with changes still marked warns again, and
  // once the mark is cleared a quit passes.
  const Paso pasos[] = {
      {"salir", true, 0},  {"marcar:true", false, 0},  {"salir", false, 1},
      {"salir", true, 1},  {"marcar:true", false, 1},  {"salir-codigo", true, 1},
      {"salir", false, 2}, {"marcar:false", false, 2}, {"salir", true, 2},
  };
  for (const Paso& p : pasos) {
    SCOPED_TRACE(p.que);
    const std::string que = p.que;
    if (que.starts_with("marcar:")) {
      EXPECT_EQ(b.ok("marcar_cambios", {{"hay", que == "marcar:true"}}), nullptr);
    } else {
      const auto codigo = que == "salir-codigo" ? std::optional<int>(0) : std::nullopt;
      EXPECT_EQ(b.servidor.salir_solicitado(codigo), p.sale);
    }
    const auto eventos = b.anfitrion.eventos();
    EXPECT_EQ(std::count_if(eventos.begin(), eventos.end(),
                            [](const auto& e) { return e.first == "pedir-salir" && e.second.is_null(); }),
              p.avisos);
  }
}

TEST(Sincronos, ArchivosAbiertosDesdeElEscritorio) {
  BackEnd b;
  // Only local file URLs become paths, with %20 decoded to a space. A URL naming another host is
  // dropped.
  b.servidor.abrir_urls(
      {"file:///tmp/notas.txt", "file://localhost/tmp/con%20espacio.pdf", "file://otra/x.pdf"});
  b.servidor.abrir_urls({"file://otra/y.pdf"});
  const auto eventos = b.anfitrion.eventos();
  ASSERT_EQ(eventos.size(), 2u);
  EXPECT_EQ(eventos[0],
            std::make_pair(std::string("abrir-archivos"), json({"/tmp/notas.txt", "/tmp/con espacio.pdf"})));
  // A call whose URLs are all dropped still sends the event, with an empty array.
  EXPECT_EQ(eventos[1], std::make_pair(std::string("abrir-archivos"), json::array()));
  // The pending list holds the accepted paths of both calls.
  EXPECT_EQ(b.ok("archivos_pendientes"), json({"/tmp/notas.txt", "/tmp/con espacio.pdf"}));
}

TEST(Documentos, AbrirLeerBuscarCopiarYCerrar) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const json abierto = b.ok("abrir_documento", {{"ruta", pruebas::fixture("plano.pdf").string()}});
  // The first document opened gets id 1.
  EXPECT_EQ(abierto, json({{"id", 1}, {"locked", false}}));
  const auto info = b.llamar("info_documento", {{"id", 1}});
  EXPECT_TRUE(
      info->texto.starts_with(R"j({"page_count":3,"pages":[{"width":595.0,"height":842.0,"rotacion":0})j"))
      << info->texto;
  EXPECT_EQ(b.ok("indice", {{"id", 1}}), json::array());
  const json hits = b.ok("buscar", {{"id", 1}, {"texto", "  Pagina 2 "}});
  ASSERT_EQ(hits.size(), 1u);
  // The search text is trimmed, and pages count from 0, so "Pagina 2" is found on page 1.
  EXPECT_EQ(hits[0]["page"], 1);
  // A search made only of spaces finds nothing.
  EXPECT_EQ(b.ok("buscar", {{"id", 1}, {"texto", "   "}}), json::array());
  EXPECT_EQ(b.ok("guardar_copia", {{"id", 1}, {"destino", (tmp / "copia.pdf").string()}}), nullptr);
  // The copy is byte-identical to the fixture.
  EXPECT_EQ(pruebas::leer(tmp / "copia.pdf"), pruebas::leer(pruebas::fixture("plano.pdf")));
  EXPECT_EQ(b.ok("cerrar_documento", {{"id", 1}}), nullptr);
  EXPECT_EQ(b.ok("cerrar_documento", {{"id", 1}}), nullptr) << "closing twice is fine";
  // Closing an id that was never opened also answers null.
  EXPECT_EQ(b.ok("cerrar_documento", {{"id", 77}}), nullptr);
  // After closing, the id answers NoSuchDoc.
  EXPECT_EQ(b.llamar("info_documento", {{"id", 1}})->valor, json({{"tipo", "NoSuchDoc"}}));
}

TEST(Documentos, LosErroresDelMotorLleganComoObjetos) {
  BackEnd b;
  pruebas::Carpeta tmp;
  // Engine errors are objects with "tipo" and, where there is one, "detalle". The comparison is on
  // the exact text sent.
  const std::pair<json, std::string> casos[] = {
      {b.llamar("abrir_documento", {{"ruta", (tmp / "no.pdf").string()}})->texto, R"j({"tipo":"NotFound"})j"},
      {b.llamar("abrir_documento", {{"ruta", pruebas::fixture("no_pdf.txt").string()}})->texto,
       R"j({"tipo":"NotAPdf"})j"},
      {b.llamar("abrir_documento", {{"ruta", pruebas::fixture("sin_paginas.pdf").string()}})->texto,
       R"j({"detalle":"sin páginas","tipo":"Corrupt"})j"},
      {b.llamar("guardar_copia", {{"id", 9}, {"destino", "/tmp/x.pdf"}})->texto, R"j({"tipo":"NoSuchDoc"})j"},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(texto, esperado);
}

TEST(Documentos, UnDocumentoConContrasena) {
  BackEnd b;
  const json abierto = b.ok("abrir_documento", {{"ruta", pruebas::fixture("aes256.pdf").string()}});
  ASSERT_EQ(abierto["locked"], true);
  const auto id = abierto["id"];
  // Until it is unlocked, the document answers Locked to reads.
  EXPECT_EQ(b.llamar("info_documento", {{"id", id}})->valor, json({{"tipo", "Locked"}}));
  EXPECT_EQ(b.llamar("indice", {{"id", id}})->valor, json({{"tipo", "Locked"}}));
  // A wrong password answers false rather than an error.
  EXPECT_EQ(b.ok("desbloquear", {{"id", id}, {"contrasena", "mala"}}), false);
  EXPECT_EQ(b.ok("desbloquear", {{"id", id}, {"contrasena", "usuario"}}), true);
  EXPECT_EQ(b.ok("info_documento", {{"id", id}})["cifrado"], true);
}

// The editing reads answer with their records as the page reads them.
TEST(Edicion, BloquesSeleccionYFondo) {
  BackEnd b;
  const json id = b.ok("abrir_documento", {{"ruta", pruebas::fixture("texto_editar.pdf").string()}})["id"];
  const auto bloques = b.llamar("bloques_texto", {{"id", id}, {"pagina", 0}});
  ASSERT_TRUE(bloques && bloques->ok);
  // The fixture's first page yields 9 blocks, and the text of the first one pins down its rect to
  // the digit.
  ASSERT_EQ(bloques->valor.size(), 9u);
  EXPECT_TRUE(bloques->texto.starts_with(
      R"j([{"pagina":0,"indice":0,"rect":{"x0":72.0,"y0":49.1,"x1":148.03198,"y1":65.588},"lineas":[{"rect":)j"))
      << bloques->texto;
  const json& rojo = bloques->valor[8];
  // Members in declaration order.
  const std::string orden = bloques->texto.substr(bloques->texto.rfind("{\"pagina\""));
  // Within a block, the members appear in the order they are declared.
  EXPECT_LT(orden.find("\"texto\""), orden.find("\"fuente\""));
  EXPECT_LT(orden.find("\"disponibles\""), orden.find("\"fondo\""));
  EXPECT_EQ(rojo["texto"], "Sobre rojo");
  // The last block is blue text on a red background.
  EXPECT_EQ(rojo["color"], json({0, 0, 255}));
  EXPECT_EQ(rojo["fondo"], json({200, 0, 0}));
  EXPECT_EQ(rojo["familia"], "helvetica");
  EXPECT_EQ(rojo["alineacion"], "izquierda");

  // The background sampled under the red block's rect is its red. A rect off the page reads as
  // white.
  EXPECT_EQ(b.ok("color_fondo", {{"id", id}, {"pagina", 0}, {"rect", rojo["rect"]}}), json({200, 0, 0}));
  EXPECT_EQ(b.ok("color_fondo", {{"id", id}, {"pagina", 0}, {"rect", {900, 900, 950, 950}}}),
            json({255, 255, 255}));
  const json quads = b.ok("seleccion_texto", {{"id", id}, {"pagina", 0}, {"a", {73, 57}}, {"b", {147, 57}}});
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].size(), 8u);
  // Swapping the two ends of the selection yields the same quads.
  EXPECT_EQ(b.ok("seleccion_texto", {{"id", id}, {"pagina", 0}, {"a", {147, 57}}, {"b", {73, 57}}}), quads);

  EXPECT_EQ(b.llamar("bloques_texto", {{"id", id}, {"pagina", 3}})->valor,
            json({{"tipo", "PageOutOfRange"}, {"detalle", {{"page", 3}, {"count", 3}}}}));
  EXPECT_EQ(
      b.llamar("bloques_texto", json::object())->valor,
      json("invalid args `id` for command `bloques_texto`: command bloques_texto missing required key id"));
}

// An edit batch through the command: the record of what it did, and the
// rejection that names the argument the page got wrong.
TEST(Edicion, EditarEscribeLaCopiaYContestaElResultado) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const json id = b.ok("abrir_documento", {{"ruta", pruebas::fixture("texto_editar.pdf").string()}})["id"];
  const json bloque = b.ok("bloques_texto", {{"id", id}, {"pagina", 0}})[0];
  const json estilo = {
      {"familia", "original"}, {"tamano", 14}, {"color", {0, 0, 0}}, {"alineacion", "izquierda"}};
  const auto destino = (tmp / "editado.pdf").string();
  // One batch replaces the text of block 0, covers a rect with white and adds a red note.
  const auto r = b.llamar(
      "editar",
      {{"id", id},
       {"ediciones",
        {{"bloques",
          {{{"pagina", 0},
            {"indice", 0},
            {"rect", bloque["rect"]},
            {"texto", "Otro texto"},
            {"estilo", estilo}}}},
         {"tapas",
          {{{"pagina", 0}, {"rect", {0, 700, 50, 750}}, {"color", {255, 255, 255}}, {"borrar", true}}}},
         {"marcas",
          {{{"tipo", "nota"},
            {"pagina", 0},
            {"x", 10},
            {"y", 10},
            {"texto", "hola"},
            {"color", {255, 0, 0}}}}}}},
       {"destino", destino}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok) << r->texto;
  // The reply text is compared exactly, including the member order.
  EXPECT_EQ(r->texto, R"j({"modo":"contenido","sustituidas":0,"sin_letra":false,"fuera_de_caja":[]})j");
  // The written copy's extracted text must contain the new words.
  EXPECT_NE(pruebas::ejecutar("pdftotext " + pruebas::citar(destino) + " -").texto.find("Otro texto"),
            std::string::npos);

  // An empty batch answers SinPaginas.
  EXPECT_EQ(b.llamar("editar", {{"id", id}, {"ediciones", json::object()}, {"destino", destino}})->valor,
            json({{"tipo", "SinPaginas"}}));
  // A "textos" entry without estilo is rejected with the message naming ediciones.
  EXPECT_EQ(b.llamar("editar", {{"id", id},
                                {"ediciones",
                                 {{"textos", {{{"pagina", 0}, {"rect", {0, 0, 10, 10}}, {"texto", "x"}}}}}},
                                {"destino", destino}})
                ->valor,
            json("invalid args `ediciones` for command `editar`: missing field `estilo`"));
}

// A rewritten block laid out through the command, as saving would write it;
// a block the page no longer holds is BloqueCambio.
TEST(Edicion, DisponerBloqueContestaLasLineas) {
  BackEnd b;
  const json id = b.ok("abrir_documento", {{"ruta", pruebas::fixture("texto_editar.pdf").string()}})["id"];
  const json bloque = b.ok("bloques_texto", {{"id", id}, {"pagina", 0}})[0];
  json pedido = {
      {"pagina", 0},
      {"indice", 0},
      {"rect", bloque["rect"]},
      {"texto", "Una sola\nlinea"},
      {"estilo",
       {{"familia", "original"}, {"tamano", 12}, {"color", {0, 0, 0}}, {"alineacion", "izquierda"}}}};
  const json d = b.ok("disponer_bloque", {{"id", id}, {"bloque", pedido}});
  // The newline splits the text into two lines.
  ASSERT_EQ(d["lineas"].size(), 2u);
  EXPECT_EQ(d["lineas"][1]["texto"], "linea");
  EXPECT_EQ(d["lineas"][1]["x"], bloque["rect"]["x0"]);
  // The baselines are 14.4 apart, 1.2 times the size of 12.
  EXPECT_FLOAT_EQ(d["lineas"][1]["base"].get<float>() - d["lineas"][0]["base"].get<float>(), 14.4f);
  EXPECT_EQ(d["fuera"], false);
  // Index 50 is beyond the blocks the page holds, so the answer is BloqueCambio.
  pedido["indice"] = 50;
  EXPECT_EQ(b.llamar("disponer_bloque", {{"id", id}, {"bloque", pedido}})->valor,
            json({{"tipo", "BloqueCambio"}}));
}

TEST(Biblioteca, ImportarDibujarListarRenombrarYBorrar) {
  BackEnd b;
  pruebas::Carpeta tmp;
  std::filesystem::create_directory(tmp / "carpeta.png");
  const auto imagen = pruebas::fixture("img_margen.png").string();
  // A missing file and a folder named like an image are both NotFound.
  for (const std::string& ruta : {(tmp / "no.png").string(), (tmp / "carpeta.png").string()}) {
    EXPECT_EQ(b.llamar("firmas_importar", {{"ruta", ruta}, {"nombre", "x"}, {"quitarFondo", false}})->texto,
              R"j({"tipo":"NotFound"})j");
  }
  const json importada =
      b.ok("firmas_importar", {{"ruta", imagen}, {"nombre", "  Mi firma\n "}, {"quitarFondo", false}});
  // The name is cleaned, losing its surrounding spaces and newline.
  EXPECT_EQ(importada["nombre"], "Mi firma");
  EXPECT_EQ(importada["tipo"], "imagen");

  // The same bytes drawn are stored as the same prepared image.
  const auto bytes = pruebas::leer(imagen);
  // An empty name becomes "Firma".
  const json dibujada = b.ok("firmas_guardar_dibujo", {{"nombre", ""}, {"png", bytes}});
  EXPECT_EQ(dibujada["tipo"], "dibujada");
  EXPECT_EQ(dibujada["nombre"], "Firma");
  EXPECT_EQ(dibujada["ancho"], importada["ancho"]);
  // Both images are served under /firma/ with their identifiers, and their bodies must be equal.
  EXPECT_EQ(b.url("/firma/" + dibujada["id"].get<std::string>()).cuerpo,
            b.url("/firma/" + importada["id"].get<std::string>()).cuerpo);

  EXPECT_EQ(b.ok("firmas_listar").size(), 2u);
  EXPECT_EQ(b.ok("firmas_renombrar", {{"id", importada["id"]}, {"nombre", "Otra"}})["nombre"], "Otra");
  EXPECT_EQ(b.llamar("firmas_renombrar", {{"id", "abc"}, {"nombre", "x"}})->texto,
            R"j({"tipo":"NotFound"})j");
  EXPECT_EQ(b.ok("firmas_borrar", {{"id", importada["id"]}}), nullptr);
  // An invalid identifier is NotFound, not a rejection.
  EXPECT_EQ(b.llamar("firmas_borrar", {{"id", "no/valido"}})->texto, R"j({"tipo":"NotFound"})j");
  // Only the drawn signature remains, unchanged.
  EXPECT_EQ(b.ok("firmas_listar"), json::array({dibujada}));

  const auto blanca = b.llamar(
      "firmas_importar",
      {{"ruta", pruebas::fixture("img_blanca.png").string()}, {"nombre", "x"}, {"quitarFondo", true}});
  // An all-white image with quitarFondo set leaves nothing, and the import answers Corrupt with
  // the detail text.
  EXPECT_EQ(blanca->texto, R"j({"detalle":"la imagen está vacía","tipo":"Corrupt"})j");
}

TEST(Biblioteca, AntesDePrepararLaBibliotecaNoEstaRegistrada) {
  // With preparado false, no library is registered.
  BackEnd b({}, false);
  const auto r = b.llamar("firmas_listar");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  // The call gets a reply, but it is a refusal sent as a string.
  EXPECT_TRUE(r->valor.is_string());
}

}  // namespace
