// Opening, unlocking and describing documents, checked against the fixtures
// and, where they can say, against pdfinfo and qpdf.
#include "doc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "comun.hpp"

namespace {

using qel_pdf_core::EngineError;
using qel_pdf_core::doc::Doc;
using T = EngineError::Tipo;

Doc abrir(const std::string& nombre) {
  auto d = Doc::abrir(pruebas::fixture(nombre).string());
  if (!d) throw std::runtime_error(nombre + ": " + d.error().mensaje());
  return std::move(*d);
}

qel_pdf_core::types::DocInfo describir(const std::string& nombre, const std::string& clave = "") {
  Doc d = abrir(nombre);
  if (!clave.empty()) {
    EXPECT_TRUE(d.desbloquear(clave).value());
  }
  auto info = d.info();
  if (!info) throw std::runtime_error(nombre + ": " + info.error().mensaje());
  return *info;
}

TEST(Doc, AbrirDaElResultadoOElErrorQueCorresponde) {
  pruebas::Carpeta tmp;
  const auto plano = pruebas::leer(pruebas::fixture("plano.pdf"));
  std::vector<std::uint8_t> en_1019(1019, ' '), en_1020(1020, ' ');
  en_1019.insert(en_1019.end(), plano.begin(), plano.end());
  en_1020.insert(en_1020.end(), plano.begin(), plano.end());
  pruebas::escribir(tmp / "en_1019.pdf", en_1019);
  pruebas::escribir(tmp / "en_1020.pdf", en_1020);
  pruebas::escribir(tmp / "cuatro.pdf", std::string("%PDF"));
  pruebas::escribir(tmp / "cinco.pdf", std::string("%PDF-"));
  std::filesystem::create_directory(tmp / "carpeta.pdf");
  // A pipe is no regular file: it is refused without waiting for a writer.
  ASSERT_EQ(mkfifo((tmp / "tuberia.pdf").c_str(), 0600), 0);

  struct Caso {
    std::string ruta;
    std::optional<bool> bloqueado;  // none: the open fails
    std::string error;              // the failure's variant name
  };
  const Caso casos[] = {
      {pruebas::fixture("plano.pdf"), false, ""},
      {pruebas::fixture("rc4.pdf"), true, ""},
      {pruebas::fixture("aes256.pdf"), true, ""},
      {pruebas::fixture("solo_dueno.pdf"), false, ""},
      {pruebas::fixture("sin_paginas_cifrado.pdf"), true, ""},
      {(tmp / "en_1019.pdf").string(), false, ""},
      {(tmp / "en_1020.pdf").string(), std::nullopt, "NotAPdf"},
      {(tmp / "cuatro.pdf").string(), std::nullopt, "NotAPdf"},
      {(tmp / "cinco.pdf").string(), std::nullopt, "Corrupt"},
      {pruebas::fixture("no_pdf.txt"), std::nullopt, "NotAPdf"},
      {pruebas::fixture("sin_paginas.pdf"), std::nullopt, "Corrupt"},
      {pruebas::fixture("basura.pdf"), std::nullopt, "Corrupt"},
      // /Count claims 2^31 - 1 pages; the second one is not in the tree.
      {pruebas::fixture("cuenta_enorme.pdf"), std::nullopt, "Corrupt"},
      {(tmp / "no_existe.pdf").string(), std::nullopt, "NotFound"},
      {(tmp / "carpeta.pdf").string(), std::nullopt, "Internal"},
      // The system would read the path only up to the NUL, which names another file.
      {pruebas::fixture("plano.pdf").string() + std::string("\0.txt", 5), std::nullopt, "Internal"},
      {(tmp / "tuberia.pdf").string(), std::nullopt, "Internal"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto d = Doc::abrir(c.ruta);
    if (c.bloqueado) {
      ASSERT_TRUE(d.has_value()) << d.error().mensaje();
      EXPECT_EQ(d->bloqueado(), *c.bloqueado);
      EXPECT_EQ(d->ruta(), c.ruta);
    } else {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().nombre(), c.error);
    }
  }
}

TEST(Doc, LosErroresDeAperturaLlevanSuTexto) {
  pruebas::Carpeta tmp;
  std::filesystem::create_directory(tmp / "carpeta.pdf");
  EXPECT_EQ(Doc::abrir((tmp / "carpeta.pdf").string()).error(),
            EngineError::internal("Is a directory (os error 21)"));
  EXPECT_EQ(Doc::abrir(pruebas::fixture("sin_paginas.pdf").string()).error(),
            EngineError::corrupt("sin páginas"));
  const EngineError basura = Doc::abrir(pruebas::fixture("basura.pdf").string()).error();
  EXPECT_EQ(basura.tipo(), T::Corrupt);
  EXPECT_TRUE(basura.texto().starts_with("MuPDF error, code: ")) << basura.texto();
}

// The page sizes as pdfinfo reports them: the MediaBox with its rotation applied.
std::vector<std::pair<float, float>> tamanos_pdfinfo(const std::string& ruta, int paginas) {
  auto salida = pruebas::ejecutar("pdfinfo -f 1 -l " + std::to_string(paginas) + " " + pruebas::citar(ruta));
  std::vector<std::pair<float, float>> tamanos;
  std::regex tamano(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
  std::regex rotacion(R"(Page +\d+ rot: +(\d+))");
  std::istringstream lineas(salida.texto);
  std::string linea;
  std::smatch m;
  while (std::getline(lineas, linea)) {
    if (std::regex_search(linea, m, tamano)) tamanos.emplace_back(std::stof(m[1]), std::stof(m[2]));
    if (std::regex_search(linea, m, rotacion) && (std::stoi(m[1]) / 90) % 2 == 1) {
      std::swap(tamanos.back().first, tamanos.back().second);
    }
  }
  return tamanos;
}

TEST(Doc, LosTamanosDePaginaCoincidenConPdfinfo) {
  for (const std::string nombre : {"plano.pdf", "caja_desplazada.pdf"}) {
    SCOPED_TRACE(nombre);
    const auto info = describir(nombre);
    const auto esperado =
        tamanos_pdfinfo(pruebas::fixture(nombre).string(), static_cast<int>(info.page_count));
    ASSERT_EQ(esperado.size(), info.pages.size());
    for (std::size_t i = 0; i < esperado.size(); ++i) {
      EXPECT_EQ(info.pages[i].width, esperado[i].first) << "page " << i;
      EXPECT_EQ(info.pages[i].height, esperado[i].second) << "page " << i;
    }
  }
}

TEST(Doc, LaRotacionEsLaQueMuPdfAplicaYElTamanoLaSigue) {
  // /Rotate values of rotado.pdf's pages; the last page inherits 270 from the page tree.
  struct Caso {
    const char* rotate;
    int rotacion;
  };
  const Caso casos[] = {{"90", 90},     {"-90", 270},    {"100", 90},
                        {"45", 90},     {"135", 180},    {"450", 90},
                        {"180.4", 180}, {"/Ninguno", 0}, {"(heredado) 270", 270}};
  const auto info = describir("rotado.pdf");
  ASSERT_EQ(info.page_count, std::size(casos));
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    SCOPED_TRACE(casos[i].rotate);
    const auto& p = info.pages[i];
    EXPECT_EQ(p.rotacion, casos[i].rotacion);
    const bool apaisada = casos[i].rotacion % 180 == 90;
    EXPECT_EQ(p.width, apaisada ? 842.f : 595.f);
    EXPECT_EQ(p.height, apaisada ? 595.f : 842.f);
  }
  // The pages whose rotation poppler reads the same way agree with pdfinfo too.
  const auto esperado = tamanos_pdfinfo(pruebas::fixture("rotado.pdf").string(), 2);
  EXPECT_EQ(esperado[0].first, info.pages[0].width);
  EXPECT_EQ(esperado[1].first, info.pages[1].width);
}

TEST(Doc, TituloYAnotaciones) {
  struct Caso {
    const char* fixture;
    std::optional<std::string> titulo;
    bool anotaciones;
  };
  const Caso casos[] = {
      {"titulo.pdf", " Informe anual ", false},    {"titulo_blanco.pdf", std::nullopt, false},
      {"titulo_utf16.pdf", "\xC3\x81rbel", false}, {"plano.pdf", std::nullopt, false},
      {"anotado.pdf", std::nullopt, true},         {"annots_vacio.pdf", std::nullopt, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fixture);
    const auto info = describir(c.fixture);
    EXPECT_EQ(info.title, c.titulo);
    EXPECT_EQ(info.anotaciones, c.anotaciones);
  }
}

// qpdf's own reading of the permission bits.
struct PermisosQpdf {
  bool imprimir, editar, anotar;
};

PermisosQpdf permisos_qpdf(const std::string& ruta, const std::string& clave) {
  auto salida = pruebas::ejecutar("qpdf --show-encryption --password=" + pruebas::citar(clave) + " " +
                                  pruebas::citar(ruta));
  auto permitido = [&](const std::string& que) {
    return salida.texto.find(que + ": allowed") != std::string::npos;
  };
  return {permitido("print low resolution"), permitido("modify other"), permitido("modify annotations")};
}

TEST(Doc, LosPermisosCoincidenConQpdf) {
  struct Caso {
    const char* fixture;
    const char* clave;
    bool cifrado;
  };
  const Caso casos[] = {{"plano.pdf", "", false},        {"rc4.pdf", "usuario", true},
                        {"aes256.pdf", "usuario", true}, {"solo_dueno.pdf", "", true},
                        {"p_-3904.pdf", "", true},       {"p_todo.pdf", "", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fixture);
    const auto info = describir(c.fixture, c.clave);
    EXPECT_EQ(info.cifrado, c.cifrado);
    if (!c.cifrado) {
      EXPECT_TRUE(info.permite_imprimir && info.permite_editar && info.permite_anotar);
      continue;
    }
    const auto qpdf = permisos_qpdf(pruebas::fixture(c.fixture).string(), c.clave);
    EXPECT_EQ(info.permite_imprimir, qpdf.imprimir);
    EXPECT_EQ(info.permite_editar, qpdf.editar);
    EXPECT_EQ(info.permite_anotar, qpdf.anotar);
  }
}

TEST(Doc, BitsPLeidosComoEnterosDeMuPdf) {
  struct Caso {
    const char* fixture;
    std::optional<std::int32_t> p;
  };
  const Caso casos[] = {{"plano.pdf", std::nullopt},
                        {"p_-3904.pdf", -3904},
                        {"p_nombre.pdf", 0},
                        {"p_real.pdf", -3903},  // MuPDF reads a real as (int)(value + 0.5)
                        {"p_todo.pdf", -4}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fixture);
    Doc d = abrir(c.fixture);
    EXPECT_EQ(qel_pdf_core::doc::bits_p(d.pdf()), c.p);
    const bool permite = !c.p || (*c.p & 8) != 0;
    EXPECT_EQ(qel_pdf_core::doc::permisos(d.pdf()).first, permite);
  }
  // /P given as a name reads as 0: nothing is allowed.
  const auto info = describir("p_nombre.pdf");
  EXPECT_FALSE(info.permite_imprimir || info.permite_editar || info.permite_anotar);
}

TEST(Doc, CamposDeFirmaYCertificacion) {
  struct Caso {
    const char* fixture;
    bool firmado, firmas_digitales;
    std::optional<std::int32_t> docmdp;
  };
  const Caso casos[] = {
      {"plano.pdf", false, false, std::nullopt},
      {"campo_vacio.pdf", true, false, std::nullopt},
      {"campo_firmado_padre.pdf", true, true, std::nullopt},
      {"campo_texto.pdf", false, false, std::nullopt},
      {"campo_ft_no_nombre.pdf", false, false, std::nullopt},
      {"profundidad_32.pdf", true, false, std::nullopt},
      {"profundidad_33.pdf", false, false, std::nullopt},
      // 2^32 paths lead to its one signed field: the walk must not take them all.
      {"kids_cruzados.pdf", true, true, std::nullopt},
      {"docmdp_1.pdf", true, true, 1},
      {"docmdp_3.pdf", true, true, 3},
      {"docmdp_sin_params.pdf", true, true, 2},
      {"docmdp_sin_referencia.pdf", true, true, 2},
      {"docmdp_otro_metodo.pdf", true, true, 2},
      {"perms_sin_docmdp.pdf", false, false, std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fixture);
    const auto info = describir(c.fixture);
    EXPECT_EQ(info.firmado, c.firmado);
    EXPECT_EQ(info.firmas_digitales, c.firmas_digitales);
    EXPECT_EQ(info.docmdp, c.docmdp);
  }
}

TEST(Doc, Desbloquear) {
  Doc sin_clave = abrir("plano.pdf");
  EXPECT_TRUE(sin_clave.desbloquear("lo que sea").value());
  EXPECT_EQ(sin_clave.contrasena(), std::nullopt);

  Doc d = abrir("aes256.pdf");
  EXPECT_EQ(d.info().error().tipo(), T::Locked);
  EXPECT_FALSE(d.desbloquear("mala").value());
  EXPECT_TRUE(d.bloqueado());
  EXPECT_EQ(d.contrasena(), std::nullopt);
  EXPECT_TRUE(d.desbloquear("usuario").value());
  EXPECT_FALSE(d.bloqueado());
  EXPECT_EQ(d.contrasena(), "usuario");
  EXPECT_EQ(d.info()->page_count, 3u);

  // A locked document without pages opens, unlocks and reports none.
  Doc vacio = abrir("sin_paginas_cifrado.pdf");
  EXPECT_TRUE(vacio.desbloquear("clave").value());
  EXPECT_EQ(vacio.info()->page_count, 0u);
}

TEST(Doc, AbrirNoCambiaElArchivo) {
  for (const std::string nombre :
       {"plano.pdf", "rc4.pdf", "cortado.pdf", "kids_cruzados.pdf", "rotado.pdf"}) {
    const auto antes = pruebas::leer(pruebas::fixture(nombre));
    {
      auto d = Doc::abrir(pruebas::fixture(nombre).string());
      if (d && !d->bloqueado()) (void)d->info();
    }
    EXPECT_EQ(pruebas::leer(pruebas::fixture(nombre)), antes) << nombre;
  }
}

// Pages are found through MuPDF's page map only where the tree is one it can
// map safely (not where a /Pages node is reached twice); every shape must
// still give its pages in order (each page of
// these fixtures is 100 + 10 × its index points wide), described and loaded.
TEST(Doc, ArbolesDePaginasSinMapa) {
  const struct {
    const char* archivo;
    std::vector<int> paginas;  // index of each page's width
    bool con_mapa;
  } casos[] = {
      {"arbol_plano.pdf", {}, true},
      {"arbol_comprimido.pdf", {}, true},
      {"arbol_hondo.pdf", {0, 1}, true},  // 70 levels
      {"arbol_repetido.pdf", {0, 1, 0, 1}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    std::vector<int> paginas = c.paginas;
    if (paginas.empty())
      for (int i = 0; i < 40; ++i) paginas.push_back(i);
    Doc d = abrir(c.archivo);
    const auto info = d.info();
    ASSERT_TRUE(info.has_value()) << info.error().mensaje();
    ASSERT_EQ(info->page_count, paginas.size());
    EXPECT_EQ(static_cast<bool>(d.mapa()), c.con_mapa);
    EXPECT_EQ(d.pdf()->fwd_page_map, nullptr);  // lent only while the document looks pages up
    for (std::uint32_t i = 0; i < paginas.size(); ++i) {
      const float ancho = 100.0f + 10.0f * static_cast<float>(paginas[i]);
      EXPECT_EQ(info->pages[i].width, ancho) << i;
      const auto pagina = d.pagina(i);
      const fz_rect caja =
          qel_pdf_core::mupdf::llamar([&](fz_context* ctx) { return fz_bound_page(ctx, pagina.get()); });
      EXPECT_EQ(caja.x1 - caja.x0, ancho) << i;
    }
  }
}

// Describing parses every page object, and in a file with object streams
// every object; once described, the document keeps none that nothing holds.
TEST(Doc, DescribirNoRetieneLosObjetos) {
  Doc d = abrir("arbol_comprimido.pdf");
  ASSERT_TRUE(d.info().has_value());
  const auto cargados = [&] {
    return qel_pdf_core::mupdf::llamar([&](fz_context* ctx) {
      int n = 0;
      for (int i = 0; i < pdf_xref_len(ctx, d.pdf()); ++i)
        n += pdf_get_xref_entry_no_null(ctx, d.pdf(), i)->obj != nullptr;
      return n;
    });
  };
  EXPECT_LT(cargados(), 5);
  // A page loaded and given back leaves its object held by the document
  // alone (the page map's lookups keep it once more than MuPDF releases).
  for (int vez = 0; vez < 3; ++vez) d.pagina(39);
  const int referencias = qel_pdf_core::mupdf::llamar([&](fz_context* ctx) {
    pdf_obj* objeto = pdf_lookup_page_obj(ctx, d.pdf(), 39);  // lent, without the map
    pdf_keep_obj(ctx, objeto);
    const int n = pdf_obj_refs(ctx, objeto);
    pdf_drop_obj(ctx, objeto);
    return n;
  });
  EXPECT_EQ(referencias, 2);  // the document's and the one just taken
}

}  // namespace
