/*
 * Checks that a_pdf_desde turns a list of files into one PDF. Photos become pages, with a HEIC
 * photo decoded through the helper first, and a single office document goes to the soffice script
 * under c/sistema. Any other list is refused. The fixture makes a.png and b.HEIC with ImageMagick
 * and heif-enc, adds files whose extensions promise a format their bytes do not hold, and records
 * every progress call in avances. Each test also checks that a failure leaves no destination and
 * that no qel-pdf-heic-<pid>- file is left in the temp directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include <fmt/format.h>

#include "comun.hpp"
#include "falso_soffice.hpp"
#include "qel_pdf/a_pdf_desde.hpp"

namespace {

namespace fs = std::filesystem;
namespace cv = qel_pdf::convertir;
using cv::ErrorConversion;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using qel_pdf_core::EngineError;

// Lists temp entries whose names begin with this process's prefix, for example
// "qel-pdf-heic-4242-" for pid 4242, so files from other processes do not count; an empty list
// means every intermediate HEIC file was removed.
std::vector<std::string> heic_de_este_proceso() {
  std::vector<std::string> quedan;
  const std::string prefijo = fmt::format("qel-pdf-heic-{}-", getpid());
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().starts_with(prefijo)) quedan.push_back(e.path().string());
  }
  return quedan;
}

class APdfDesde : public ::testing::Test {
 protected:
  // photo.heic holds text, so its extension says HEIC but it cannot be decoded; report.DOCX tests
  // an upper-case office extension. The soffice script in "pdf" mode copies plano.pdf as its
  // output.
  APdfDesde() {
    const auto r = ejecutar("/usr/bin/convert -size 64x48 xc:orange " + citar((c / "a.png").string()) +
                            " && heif-enc -q 80 " + citar((c / "a.png").string()) + " -o " +
                            citar((c / "b.HEIC").string()));
    EXPECT_EQ(r.estado, 0) << r.texto;
    pruebas::escribir(c / "photo.heic", std::string("no es una foto"));
    pruebas::escribir(c / "report.DOCX", std::string("contenido"));
    pruebas::escribir(c / "notes.txt", std::string("notas"));
    pruebas::poner_falso(c / "sistema/opt/libreoffice9.9/program/soffice", "pdf");
  }

  // Resolves each name inside c and clears avances, so each call's progress is checked on its own;
  // the callback always returns true, so only the cancelled flag can stop a conversion.
  cv::ResConversion<cv::Reducidas> convertir(const std::vector<std::string>& nombres) {
    std::vector<std::string> rutas;
    for (const auto& n : nombres) rutas.push_back((c / n).string());
    avances.clear();
    return cv::a_pdf_desde(rutas, destino.string(), c / "datos", programas, cancelado,
                           [&](std::uint32_t h, std::uint32_t t) {
                             avances.emplace_back(h, t);
                             return true;
                           });
  }

  Carpeta c;
  const fs::path destino = c / "salida.pdf";
  // The system root is c/sistema, where the constructor put soffice, so the office case finds it
  // there.
  const cv::Programas programas{{"", c / "sistema"}, QEL_HEIF_AYUDANTE};
  std::atomic<bool> cancelado{false};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> avances;
};

TEST_F(APdfDesde, FotosConUnaHeicEnUnPdf) {
  const auto r = convertir({"a.png", "b.HEIC"});
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  const auto paginas = ejecutar("pdfinfo " + citar(destino.string()) + " | awk '/^Pages:/ {print $2}'");
  EXPECT_EQ(paginas.texto, "2\n");
  // The photo's own progress comes before it is converted, then the pages'.
  EXPECT_EQ(avances, (decltype(avances){{1, 2}, {0, 2}, {1, 2}, {2, 2}}));
  EXPECT_EQ(heic_de_este_proceso(), std::vector<std::string>{});
}

TEST_F(APdfDesde, UnDocumentoDeOficinaVaALibreOffice) {
  const auto r = convertir({"report.DOCX"});
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(pruebas::leer(destino), pruebas::leer(pruebas::fixture("plano.pdf")));
  // A single office document reports one step, from {0, 1} to {1, 1}.
  EXPECT_EQ(avances, (decltype(avances){{0, 1}, {1, 1}}));
}

// The cases are an empty list, a text file, a photo mixed with an office document, two office
// documents, a HEIC that does not decode, and a missing file; each must fail with its own error
// and leave nothing behind.
TEST_F(APdfDesde, LoQueNoSePuedeConvertir) {
  const auto no_admitido = [](const char* nombre) {
    return ErrorConversion::motor(EngineError::formato_no_admitido(nombre));
  };
  const struct {
    std::vector<std::string> nombres;
    ErrorConversion error;
  } casos[] = {
      {{}, no_admitido("ningún archivo")},
      {{"notes.txt"}, no_admitido("notes.txt")},
      {{"a.png", "report.DOCX"}, no_admitido("report.DOCX")},
      {{"report.DOCX", "report.DOCX"}, no_admitido("report.DOCX")},
      {{"a.png", "photo.heic"}, no_admitido("photo.heic")},
      {{"a.png", "falta.png"},
       ErrorConversion::motor(EngineError::escritura("falta.png: No such file or directory (os error 2)"))},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombres.size());
    const auto r = convertir(caso.nombres);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), caso.error) << r.error().texto();
    EXPECT_FALSE(fs::exists(destino));
    EXPECT_EQ(heic_de_este_proceso(), std::vector<std::string>{});
  }
}

// The flag is set before the call, so the conversion stops before its first file and reports
// Cancelado rather than a partial result.
TEST_F(APdfDesde, UnaCancelacionAntesDeUnArchivo) {
  cancelado.store(true);
  const auto r = convertir({"a.png", "b.HEIC"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrorConversion(ErrorConversion::Tipo::Cancelado));
  EXPECT_FALSE(fs::exists(destino));
  EXPECT_EQ(heic_de_este_proceso(), std::vector<std::string>{});
}

}  // namespace
