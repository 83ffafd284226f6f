// Files MuPDF opens only by repairing them (fixtures/fx_reparados.py), through
// every command that writes a PDF: each answers ok only with a file that
// qpdf checks clean, mutool draws without a repair, that keeps an encrypted
// input's encryption and page count, and whose text, read by poppler, holds
// what the command added.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <optional>
#include <string>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "motor.hpp"
#include "qel_pdf_core/engine.hpp"
#include "verificar_escrito.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;
using pruebas::ejecutar;
using pruebas::fixture;

enum class Comando { Editar, Firmar, Componer, Juntar, Separar, FirmarDigital };

constexpr const char* kNombres[] = {"editar",  "firmar",        "componer", "componer con otro",
                                    "separar", "firmar_digital"};

struct Caso {
  const char* archivo;
  std::uint32_t paginas;  // of every file written (a lost kid is a blank page, as it opens)
  const char* base;       // the input's own text that survives, or ""
  int revision;           // of the encryption kept, 0 for none
};

constexpr Caso kCasos[] = {
    // The page's content stream lost, its number the last of the table.
    {"rep_contenido.pdf", 1, "", 0},
    // The same for a content stream added by an update held in an object
    // stream; the original stream still draws "Base legible" there.
    {"rep_contenido_objstm.pdf", 1, "", 0},
    // AES-128 (R4) and AES-256 (R6), empty user password, startxref broken.
    {"rep_r4.pdf", 2, "Base legible", 4},
    {"rep_r6.pdf", 2, "Base legible", 6},
    // Three pages, the third lost in the repair.
    {"rep_kid_perdido.pdf", 3, "Uno", 0},
    // Three pages, the second unreadable (a byte of its /MediaBox flipped):
    // the blank page MuPDF shows in its place.
    {"rep_pagina_ilegible.pdf", 3, "Tres", 0},
};

constexpr const char* kTextoNuevo = "Texto nuevo escrito";
constexpr const char* kFecha = "16/12/2026";

class EscriturasReparadas : public pruebas::ConMotor {
 protected:
  // The command's failure, or none; `salida` is where it wrote.
  std::optional<EngineError> escribir(Comando comando, types::DocId id, const Caso& c,
                                      const std::string& salida) {
    auto error = [](const auto& r) { return r ? std::nullopt : std::optional(r.error()); };
    switch (comando) {
      case Comando::Editar: {
        types::Ediciones e;
        e.textos.push_back({0,
                            {72, 100, 500, 140},
                            kTextoNuevo,
                            {types::Familia::Helvetica,
                             false,
                             false,
                             14,
                             {0, 0, 0},
                             types::Alineacion::Izquierda,
                             std::nullopt}});
        e.tapas.push_back({0, {72, 300, 200, 340}, {200, 30, 30}, false});
        return error(motor.editar(id, e, salida));
      }
      case Comando::Firmar:
        return error(motor.estampar(id, {pruebas::leer(fixture("firma_roja.png"))},
                                    {{0, 0, {60, 400, 160, 450}, 0}}, {{0, 60, 470, 12, kFecha}}, salida));
      case Comando::Componer: {
        std::vector<types::PaginaRef> paginas;
        for (std::uint32_t p = 0; p < c.paginas; ++p) paginas.push_back({id, p, p == 0 ? 90 : 0});
        return error(motor.componer(paginas, salida));
      }
      case Comando::Juntar: {
        // The file's pages after a page of another document: a merge, written
        // unencrypted whatever its sources.
        std::vector<types::PaginaRef> paginas{{abrir("plano.pdf"), 0, 0}};
        for (std::uint32_t p = 0; p < c.paginas; ++p) paginas.push_back({id, p, 0});
        return error(motor.componer(paginas, salida));
      }
      case Comando::Separar: {
        std::vector<types::PaginaRef> paginas;
        for (std::uint32_t p = 0; p < c.paginas; ++p) paginas.push_back({id, p, 0});
        auto r = motor.componer_nuevo(paginas, [&](std::size_t) { return salida; });
        return error(r);
      }
      case Comando::FirmarDigital: {
        types::AparienciaFirma a;
        a.lineas = {"Firmado por Ana"};
        a.rect = {100, 100, 300, 160};
        auto r = motor.preparar_firma(id, {std::nullopt, a}, "Ana", "D:20261216120000Z", 4000);
        if (!r) return r.error();
        pruebas::escribir(salida, r->archivo.unido());
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

// What a written file must show to the independent tools.
void revisar(Comando comando, const Caso& c, const std::string& ruta) {
  const auto qpdf = ejecutar("qpdf --check " + citar(ruta));
  EXPECT_EQ(qpdf.estado, 0) << qpdf.texto;
  const auto paginas = ejecutar("qpdf --show-npages " + citar(ruta));
  const bool juntado = comando == Comando::Juntar;
  EXPECT_EQ(paginas.texto, fmt::format("{}\n", c.paginas + (juntado ? 1 : 0)));
  const auto mutool = ejecutar("mutool draw -o /dev/null " + citar(ruta));
  EXPECT_EQ(mutool.estado, 0) << mutool.texto;
  EXPECT_EQ(mutool.texto.find("repair"), std::string::npos) << mutool.texto;
  EXPECT_EQ(mutool.texto.find("error"), std::string::npos) << mutool.texto;
  const auto cifrado = ejecutar("qpdf --show-encryption " + citar(ruta));
  if (c.revision == 0 || juntado) {
    EXPECT_NE(cifrado.texto.find("not encrypted"), std::string::npos) << cifrado.texto;
  } else {
    EXPECT_NE(cifrado.texto.find(fmt::format("R = {}", c.revision)), std::string::npos) << cifrado.texto;
  }
  const auto texto = ejecutar("pdftotext " + citar(ruta) + " -");
  EXPECT_EQ(texto.estado, 0) << texto.texto;
  EXPECT_NE(texto.texto.find(c.base), std::string::npos) << texto.texto;
  if (comando == Comando::Editar) {
    EXPECT_NE(texto.texto.find(kTextoNuevo), std::string::npos) << texto.texto;
  }
  if (comando == Comando::Firmar) {
    EXPECT_NE(texto.texto.find(kFecha), std::string::npos) << texto.texto;
  }
}

TEST_F(EscriturasReparadas, CadaComandoEscribeUnArchivoQueSeAbre) {
  pruebas::Carpeta tmp;
  for (const Caso& c : kCasos) {
    for (Comando comando : {Comando::Editar, Comando::Firmar, Comando::Componer, Comando::Juntar,
                            Comando::Separar, Comando::FirmarDigital}) {
      const char* nombre = kNombres[static_cast<int>(comando)];
      SCOPED_TRACE(fmt::format("{} × {}", c.archivo, nombre));
      const auto id = abrir(c.archivo);
      const std::string salida = (tmp / fmt::format("{}-{}", nombre, c.archivo)).string();
      const auto error = escribir(comando, id, c, salida);
      std::cout << c.archivo << " × " << nombre << ": " << (error ? error->mensaje() : "ok") << "\n";
      EXPECT_FALSE(error.has_value()) << error->mensaje();
      if (!error) revisar(comando, c, salida);
      ASSERT_TRUE(motor.close(id).has_value());
    }
  }
}

// The check's answer: passed when `error` is null, else an Escritura whose
// text holds `error`.
void responde(const Res<void>& r, const char* error) {
  if (error == nullptr) {
    EXPECT_TRUE(r.has_value()) << r.error().mensaje();
    return;
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Escritura);
  EXPECT_NE(r.error().texto().find(error), std::string::npos) << r.error().texto();
}

// The check itself, on files written by hand: what no reader opens as it is,
// or holds other pages or lacks what was added, is an Escritura naming it.
TEST(ComprobacionDeLoEscrito, RechazaLoQueNoSeAbreComoSeEscribio) {
  const std::string pagina =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents {} /Resources << >> >>";
  const std::string flujo = "<< /Length 19 >>\nstream\n0 0 m 10 10 l S\nq Q\nendstream";
  const std::string imagen =
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Length 1 >>\nstream\n\x7f\nendstream";
  auto una_pagina = [&](const std::string& contenido, const std::string& cuarto) {
    return pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    fmt::format(fmt::runtime(pagina), contenido), cuarto});
  };
  auto sin_startxref = [](std::vector<std::uint8_t> bytes) {
    std::string texto(bytes.begin(), bytes.end());
    texto = texto.substr(0, texto.rfind("startxref")) + "startxref\n999999\n%%EOF\n";
    return std::vector<std::uint8_t>(texto.begin(), texto.end());
  };
  struct Caso {
    const char* que;
    std::vector<std::uint8_t> bytes;
    verificar::Esperado esperado;
    const char* error;  // a piece of the error's text, or null for none
  };
  const std::vector<Caso> casos = {
      {"bien", una_pagina("4 0 R", flujo), {{}, 1, {{0, {"0 0 m 10 10 l S"}}}, {}}, nullptr},
      {"reparado", sin_startxref(una_pagina("4 0 R", flujo)), {}, "solo se abre reparándolo"},
      {"otras páginas", una_pagina("4 0 R", flujo), {{}, 2, {}, {}}, "tiene 1 páginas y debía tener 2"},
      {"nulo en /Contents", una_pagina("[null 4 0 R]", flujo), {{}, 1, {{0, {}}}, {}}, "no es un flujo"},
      {"imagen en /Contents", una_pagina("[4 0 R]", imagen), {{}, 1, {{0, {}}}, {}}, "no es un flujo"},
      {"sin lo añadido",
       una_pagina("4 0 R", flujo),
       {{}, 1, {{0, {"BT /F 1 Tf"}}}, {}},
       "no dibuja lo añadido"},
      {"hueco en /Kids",
       pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R null] /Count 2 >>",
                                fmt::format(fmt::runtime(pagina), "4 0 R"), flujo}),
       {{}, 2, {}, {}},
       "no es válido"},
      {"cifrado sin su contraseña", pruebas::leer(fixture("rc4.pdf")), {}, "contraseña del original"},
      {"cifrado con su contraseña", pruebas::leer(fixture("rc4.pdf")), {"usuario", 3, {}, {}}, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    responde(verificar::escrito(c.bytes, c.esperado), c.error);
  }
}

// The check of what was added runs the written page as a reader does: an
// image whose operators are in the page but that an open array swallows, a
// flip left over or a soft opacity is refused, each with its words.
TEST(ComprobacionDeLoEscrito, RechazaLoAnadidoQueNoSeDibujaComoSePuso) {
  const std::string imagen =
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
      "/Length 1 >>\nstream\n\x7f\nendstream";
  auto con = [&](const std::string& ops) {
    return pruebas::pdf_de_objetos(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << /Im "
         "4 "
         "0 R >> /ExtGState << /GS0 << /ca 0.3 >> >> >> >>",
         imagen, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", ops.size(), ops)});
  };
  const std::string sello = "q 100 0 0 50 50 100 cm /Im Do Q";
  // The unit square onto (50, 50)-(150, 100) of the displayed page, upright.
  const verificar::Esperado esperado{
      {}, 1, {}, {{0, {verificar::ImagenDibujada{{100, 0, 0, -50, 50, 100}}}}}};
  const struct {
    const char* que;
    std::string ops;
    const char* error;
  } casos[] = {
      {"drawn as placed", sello, nullptr},
      {"swallowed by an open array", "[ 1 2 " + sello, "no dibuja la imagen añadida"},
      {"under a flip left over", "1 0 0 -1 0 200 cm " + sello, "en otro lugar o girado"},
      {"under a soft opacity left over", "/GS0 gs " + sello, "transparente"},
      {"clipped away", "0 0 10 10 re W n " + sello, "recortado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    responde(verificar::escrito(con(c.ops), esperado), c.error);
  }
}

}  // namespace
