// Verification of whole documents: files signed here through the engine's
// signed revision and our CMS, then changed the ways a signed file changes
// (a second signature, validation data, an annotation, a flipped byte), each
// judged against pdfsig where it has an opinion.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "ayuda.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

namespace fs = std::filesystem;
using pruebas::Carpeta;
using pruebas::firma::Bytes;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::Par;
using pruebas::firma::Vista;
using qel_pdf_core::engine::Engine;
using qel_pdf_core::types::FirmaCruda;
using qel_pdf_firma::plataforma::Confianza;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Integridad;

std::string correr(const std::string& orden) {
  const auto s = pruebas::ejecutar(orden);
  if (s.estado != 0 && s.estado != 3) throw std::runtime_error(orden + "\n" + s.texto);
  return s.texto;
}

// One page, a catalog with an indirect /AcroForm, as qpdf writes it; with
// object streams the catalog is compressed, so a later revision finds no
// earlier catalog in plain text.
Bytes documento(const Carpeta& c, bool flujos) {
  pruebas::escribir(c / "crudo.pdf",
                    std::string("%PDF-1.7\n1 0 obj<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R>>endobj\n"
                                "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                                "4 0 obj<</Fields[]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n"));
  const std::string destino = (c / "doc.pdf").string();
  correr(fmt::format("qpdf {} {} {}", flujos ? "--object-streams=generate" : "--object-streams=disable",
                     (c / "crudo.pdf").string(), destino));
  return pruebas::leer(destino);
}

// An incremental revision with one object, with its own cross-reference
// table; `otras` adds entries for objects the revision does not write.
Bytes anexar(Bytes pdf, std::uint32_t num, const std::string& objeto,
             const std::vector<std::pair<std::uint32_t, std::size_t>>& otras = {}) {
  const std::string texto(pdf.begin(), pdf.end());
  static const std::regex kStartxref("startxref\\s+(\\d+)");
  static const std::regex kSize("/Size\\s+(\\d+)");
  std::string previo = "0";
  for (std::sregex_iterator it(texto.begin(), texto.end(), kStartxref), fin; it != fin; ++it)
    previo = (*it)[1];
  std::uint32_t tamano = num + 1;
  for (std::sregex_iterator it(texto.begin(), texto.end(), kSize), fin; it != fin; ++it)
    tamano = std::max<std::uint32_t>(tamano, static_cast<std::uint32_t>(std::stoul((*it)[1])));
  const std::size_t desde = pdf.size() + 1;
  std::string rev = fmt::format("\n{} 0 obj\n{}\nendobj\n", num, objeto);
  const std::size_t xref = desde + rev.size() - 1;
  rev += fmt::format("xref\n{} 1\n{:010} 00000 n \n", num, desde);
  for (const auto& [otro, donde] : otras) rev += fmt::format("{} 1\n{:010} 00000 n \n", otro, donde);
  rev +=
      fmt::format("trailer\n<</Size {}/Root 1 0 R/Prev {}>>\nstartxref\n{}\n%%EOF\n", tamano, previo, xref);
  pdf.insert(pdf.end(), rev.begin(), rev.end());
  return pdf;
}

// The same with a cross-reference stream (/W [1 4 1], uncompressed) in
// place of the table.
Bytes anexar_con_flujo(Bytes pdf, std::uint32_t num, const std::string& objeto,
                       const std::vector<std::pair<std::uint32_t, std::size_t>>& otras = {}) {
  const std::string texto(pdf.begin(), pdf.end());
  const std::size_t previo = texto.rfind("startxref");
  const std::string prev = std::to_string(std::stoul(texto.substr(previo + 9)));
  const std::size_t desde = pdf.size() + 1;
  std::string rev = fmt::format("\n{} 0 obj\n{}\nendobj\n", num, objeto);
  const std::size_t flujo = desde + rev.size() - 1;
  std::vector<std::pair<std::uint32_t, std::size_t>> entradas = otras;
  entradas.emplace_back(num, desde);
  entradas.emplace_back(num + 1, flujo);
  std::ranges::sort(entradas);
  std::string indice, datos;
  for (const auto& [n, d] : entradas) {
    indice += fmt::format("{} 1 ", n);
    datos += '\x01';
    for (int b = 3; b >= 0; --b) datos += static_cast<char>((d >> (8 * b)) & 0xFF);
    datos += '\x00';
  }
  rev +=
      fmt::format("{} 0 obj\n<</Type/XRef/W[1 4 1]/Index[{}]/Size {}/Root 1 0 R/Prev {}/Length {}>>stream\n",
                  num + 1, indice, num + 2, prev, datos.size()) +
      datos + fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", flujo);
  pdf.insert(pdf.end(), rev.begin(), rev.end());
  return pdf;
}

class Verificacion : public testing::Test {
 protected:
  ~Verificacion() override { motor_.terminar(); }

  qel_pdf_core::types::DocId abrir(const Bytes& pdf) {
    const fs::path ruta = carpeta_ / fmt::format("d{}.pdf", ++archivos_);
    pruebas::escribir(ruta, pdf);
    auto abierto = motor_.open(ruta.string());
    if (!abierto) throw std::runtime_error(abierto.error().mensaje());
    return abierto->id;
  }

  // A signature by firmante256 in a new invisible field, with a time stamp
  // from the loopback TSA when asked.
  Bytes firmar(const Bytes& pdf, bool sello) {
    const auto id = abrir(pdf);
    auto preparada = motor_.preparar_firma(id, {}, "Firmante", "D:20260101120000Z", 12000);
    if (!preparada) throw std::runtime_error(preparada.error().mensaje());
    const auto [a, b] = preparada->tramos();
    const std::array<Vista, 2> tramos{a, b};
    const auto resumen = qel_pdf_firma::verificar::resumir(qel_pdf_firma::oid::kSha256, tramos);
    auto cms = qel_pdf_firma::cms::armar(firmante_, *resumen);
    if (sello) EXPECT_TRUE(cms->agregar_sello(pruebas::firma::sello_del_par(carpeta_, cms->firma())));
    const auto der = cms->a_der();
    EXPECT_TRUE(qel_pdf_core::firma_digital::completar_firma(*preparada, *der));
    (void)motor_.close(id);
    return preparada->datos;
  }

  Bytes con_dss(const Bytes& pdf) {
    auto r = motor_.agregar_dss(
        pdf, std::nullopt, {Par::el().der("intermedia")}, {},
        {pruebas::leer(Par::el().pki("intermedia.crl")), pruebas::leer(Par::el().pki("raiz.crl"))});
    if (!r) throw std::runtime_error(r.error().mensaje());
    return *r;
  }

  std::vector<FirmaCruda> crudas(const Bytes& pdf) { return *motor_.firmas_crudas(abrir(pdf)); }

  std::vector<EstadoFirma> verificar(const Bytes& pdf, bool con_raiz = true) {
    const auto id = abrir(pdf);
    const std::vector<Bytes> anclas{Par::el().der("raiz")};
    return qel_pdf_firma::verificar::verificar(pdf, *motor_.firmas_crudas(id), *motor_.dss_datos(id),
                                               con_raiz ? std::span(anclas) : std::span<const Bytes>());
  }

  std::string pdfsig(const Bytes& pdf) {
    const fs::path ruta = carpeta_ / "pdfsig.pdf";
    pruebas::escribir(ruta, pdf);
    return pruebas::ejecutar("pdfsig -nocert " + ruta.string()).texto;
  }

  Carpeta carpeta_;
  Engine motor_ = Engine::start();
  FirmantePrueba firmante_{"firmante256"};
  int archivos_ = 0;
};

struct Despues {
  std::uint32_t firmas, validacion, otros;
  bool operator==(const Despues&) const = default;
};
Despues despues(const EstadoFirma& e) {
  return {e.firmas_despues, e.validacion_despues, e.otros_cambios_despues};
}

TEST_F(Verificacion, UnaFirmaIntactaQueCubreTodo) {
  const Bytes firmado = firmar(documento(carpeta_, false), false);
  const auto estados = verificar(firmado);
  ASSERT_EQ(estados.size(), 1u);
  const EstadoFirma& e = estados[0];
  ASSERT_TRUE(e.firmante);
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_TRUE(e.cubre_todo);
  EXPECT_EQ(despues(e), (Despues{0, 0, 0}));
  EXPECT_EQ(e.nivel, "B-B");
  EXPECT_EQ(e.firmante->nombre, "Firmante P-256");
  EXPECT_EQ(e.nombre_declarado, "Firmante");
  EXPECT_EQ(e.hora_declarada, "2026-01-01T12:00:00Z");
  EXPECT_EQ(e.sello_valido, std::nullopt);
  EXPECT_FALSE(e.visible);
  EXPECT_EQ(e.confianza, Confianza{Confianza::Estado::Confiable});
  EXPECT_EQ(verificar(firmado, false)[0].confianza.estado, Confianza::Estado::NoConfiable);
  const std::string sig = pdfsig(firmado);
  EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
  EXPECT_NE(sig.find("Total document signed"), std::string::npos) << sig;
  const auto j = e.a_json();
  std::vector<std::string> claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"campo", "firmante", "nombre_declarado", "hora_declarada",
                                              "hora_sello", "sello_valido", "sello_confiable", "integridad",
                                              "cubre_todo", "firmas_despues", "validacion_despues",
                                              "otros_cambios_despues", "confianza", "nivel", "sub_filter",
                                              "pagina", "visible", "sello_documento"}));
  EXPECT_EQ(j["integridad"], "intacta");
}

// Validation data added after a time-stamped signature, with the catalog in
// plain text and inside an object stream.
TEST_F(Verificacion, LosDatosDeValidacionDespuesDejanNivelBLt) {
  for (const bool flujos : {false, true}) {
    SCOPED_TRACE(flujos ? "object streams" : "plain objects");
    const Bytes firmado = con_dss(firmar(documento(carpeta_, flujos), true));
    const EstadoFirma e = verificar(firmado)[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_FALSE(e.cubre_todo);
    EXPECT_EQ(despues(e), (Despues{0, 1, 0}));
    EXPECT_EQ(e.sello_valido, true);
    EXPECT_EQ(e.sello_confiable, true);
    EXPECT_TRUE(e.hora_sello && e.hora_sello->ends_with("Z"));
    EXPECT_EQ(e.nivel, "B-LT");
  }
}

TEST_F(Verificacion, LoQueSeAgregaDespuesDeFirmar) {
  const Bytes una = firmar(documento(carpeta_, false), false);
  const Bytes dos = firmar(una, false);
  const auto estados = verificar(dos);
  ASSERT_EQ(estados.size(), 2u);
  EXPECT_EQ(despues(estados[0]), (Despues{1, 0, 0}));
  EXPECT_FALSE(estados[0].cubre_todo);
  EXPECT_EQ(despues(estados[1]), (Despues{0, 0, 0}));
  EXPECT_TRUE(estados[1].cubre_todo);

  // The catalog's page tree and form, as qpdf numbered them.
  std::smatch m;
  const std::string texto(una.begin(), una.end());
  ASSERT_TRUE(std::regex_search(texto, m, std::regex("/AcroForm \\d+ 0 R /Pages \\d+ 0 R")));
  const std::string paginas = m[0];
  const struct {
    const char* caso;
    Bytes pdf;
  } casos[] = {
      {"an annotation", anexar(una, 9, "<</Type/Annot/Subtype/Square/Rect[10 10 50 50]>>")},
      {"a catalog changed beside its store",
       anexar(una, 1, "<</Type/Catalog" + paginas + "/DSS 9 0 R/Lang(es)>>")},
      {"a store with a hash-named VRI key", anexar(una, 9, "<</DSS<</VRI<</ABCDEF<</Cert[]>>>>>>>>")},
      // The store is only cover: the table points the page tree at the body
      // of another object already inside the signed bytes.
      {"a store whose table points an object at an older body",
       anexar(una, 9, "<</Type/DSS/Certs[]>>", {{2, texto.find("3 0 obj")}})},
      {"a store whose cross-reference stream points an object at an older body",
       anexar_con_flujo(una, 9, "<</Type/DSS/Certs[]>>", {{2, texto.find("3 0 obj")}})},
      {"a comment without objects",
       [&] {
         Bytes b = una;
         const std::string c = "\n% nada\n%%EOF\n";
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto estados = verificar(c.pdf);
    ASSERT_EQ(estados.size(), 1u);
    const EstadoFirma& e = estados[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_FALSE(e.cubre_todo);
    EXPECT_EQ(despues(e), (Despues{0, 0, 1}));
  }
  // The same store with a table or stream of its own only is validation data.
  EXPECT_EQ(despues(verificar(anexar(una, 9, "<</Type/DSS/Certs[]>>"))[0]), (Despues{0, 1, 0}));
  EXPECT_EQ(despues(verificar(anexar_con_flujo(una, 9, "<</Type/DSS/Certs[]>>"))[0]), (Despues{0, 1, 0}));
}

TEST_F(Verificacion, UnByteCambiadoAltera) {
  Bytes firmado = firmar(documento(carpeta_, false), false);
  // The binary comment on the second line: the file still opens.
  firmado[11] ^= 0x01;
  const EstadoFirma e = verificar(firmado)[0];
  EXPECT_EQ(e.integridad, Integridad::Alterada);
  EXPECT_EQ(e.nivel, std::nullopt);
  const std::string sig = pdfsig(firmado);
  EXPECT_NE(sig.find("Digest Mismatch"), std::string::npos) << sig;
}

// Records as a crafted file would give them, judged one by one.
TEST_F(Verificacion, FirmasQueNoSePuedenComprobar) {
  const Bytes firmado = firmar(documento(carpeta_, false), false);
  const FirmaCruda buena = crudas(firmado)[0];
  const auto r = buena.rango;
  const struct {
    const char* caso;
    std::function<void(FirmaCruda&)> cambio;
    bool con_firmante;
  } casos[] = {
      {"a range not from 0",
       [&](FirmaCruda& f) {
         f.rango = {1, r[1], r[2], r[3]};
       },
       false},
      {"overlapping ranges",
       [&](FirmaCruda& f) {
         f.rango = {0, r[2] + 1, r[2], r[3]};
       },
       false},
      {"a range past the end",
       [&](FirmaCruda& f) {
         f.rango = {0, r[1], r[2], r[3] + 1};
       },
       false},
      {"three values",
       [&](FirmaCruda& f) {
         f.rango = {0, r[1], r[2]};
       },
       false},
      {"no CMS", [](FirmaCruda& f) { f.contenido.clear(); }, false},
      {"a CMS cut short", [](FirmaCruda& f) { f.contenido.resize(f.contenido.size() / 2); }, false},
      {"adbe.pkcs7.sha1", [](FirmaCruda& f) { f.sub_filter = "adbe.pkcs7.sha1"; }, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    FirmaCruda f = buena;
    c.cambio(f);
    const EstadoFirma e = qel_pdf_firma::verificar::una(firmado, f, {}, {});
    EXPECT_EQ(e.integridad, Integridad::Ilegible);
    EXPECT_EQ(e.firmante.has_value(), c.con_firmante);
    EXPECT_EQ(e.nivel, std::nullopt);
    EXPECT_EQ(despues(e), (Despues{0, 0, 0}));
  }
}

}  // namespace
