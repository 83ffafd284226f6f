// Saving into memory: the bytes must equal MuPDF's own save to a file, and an
// incremental update must keep the original file as its prefix.
#include "guardado.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "comun.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;

// A change for the writer to save: a new object named from the catalog.
void cambiar(pdf_document* d) {
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* nuevo = pdf_add_new_dict(c, d, 1);
    pdf_dict_puts_drop(c, nuevo, "Qel", pdf_new_int(c, 7));
    pdf_dict_puts_drop(c, pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)), "QelPrueba", nuevo);
  });
}

mupdf::Documento abrir(const std::vector<std::uint8_t>& bytes, const char* clave) {
  auto d = mupdf::abrir_pdf(bytes);
  if (*clave) mupdf::llamar([&](fz_context* c) { return pdf_authenticate_password(c, d.get(), clave); });
  return d;
}

TEST(Guardado, EnMemoriaEsIgualQueEnArchivoYConservaElOriginal) {
  pruebas::Carpeta tmp;
  // Object streams and a cross-reference stream, which an update must continue.
  ASSERT_EQ(pruebas::ejecutar("qpdf --object-streams=generate " + citar(pruebas::fixture("plano.pdf")) + " " +
                              citar(tmp / "flujos.pdf"))
                .estado,
            0);
  const struct {
    std::string ruta;
    const char* clave;
  } fuentes[] = {{pruebas::fixture("plano.pdf"), ""},
                 {(tmp / "flujos.pdf").string(), ""},
                 {pruebas::fixture("aes256.pdf"), "usuario"}};
  for (const auto& f : fuentes) {
    for (const bool incremental : {true, false}) {
      SCOPED_TRACE(f.ruta + (incremental ? " incremental" : " completo"));
      const auto original = pruebas::leer(f.ruta);
      pdf_write_options opciones = pdf_default_write_options;
      opciones.do_incremental = incremental;
      opciones.do_garbage = incremental ? 0 : 1;
      opciones.dont_regenerate_id = 1;

      auto en_memoria = abrir(original, f.clave);
      cambiar(en_memoria.get());
      const auto bytes = guardado::escribir(en_memoria.get(), opciones);

      // MuPDF appends an update to the file it is given.
      const auto archivo = tmp / "archivo.pdf";
      pruebas::escribir(archivo, incremental ? original : std::vector<std::uint8_t>{});
      auto en_archivo = abrir(original, f.clave);
      cambiar(en_archivo.get());
      mupdf::llamar(
          [&](fz_context* c) { pdf_save_document(c, en_archivo.get(), archivo.c_str(), &opciones); });

      // AES draws a fresh IV for every string and stream it writes again.
      if (incremental || !*f.clave) {
        EXPECT_EQ(bytes, pruebas::leer(archivo));
      }
      if (incremental) {
        ASSERT_GT(bytes.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin()));
      }
      if (incremental) {
        // The same update written after the original, which is not copied.
        auto tras = abrir(original, f.clave);
        cambiar(tras.get());
        guardado::SalidaTrasOriginal salida(original);
        mupdf::llamar([&](fz_context* c) { pdf_write_document(c, tras.get(), salida.salida(), &opciones); });
        const auto anadido = salida.cerrar();
        ASSERT_TRUE(anadido.has_value());
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(original.size()),
                                            bytes.end()),
                  *anadido);
      }
      pruebas::escribir(tmp / "salida.pdf", bytes);
      const auto revision = pruebas::ejecutar("qpdf --password=" + std::string(f.clave) + " --check " +
                                              citar(tmp / "salida.pdf"));
      EXPECT_EQ(revision.estado, 0) << revision.texto;
      const std::string clave = *f.clave ? "-p " + std::string(f.clave) + " " : "";
      const auto valor = pruebas::ejecutar("mutool show " + clave + citar(tmp / "salida.pdf") +
                                           " trailer/Root/QelPrueba/Qel");
      EXPECT_EQ(valor.texto, "7\n");
    }
  }
}

// Seeks, overwrites, truncation and reading back, as MuPDF's writer uses them.
TEST(Guardado, LaSalidaSeMueveSobreescribeCortaYSeRelee) {
  guardado::SalidaEnMemoria s;
  std::string releido;
  mupdf::llamar([&](fz_context* c) {
    fz_output* o = s.salida();
    fz_write_string(c, o, "abcdef");
    fz_seek_output(c, o, 2, SEEK_SET);
    fz_write_string(c, o, "XY");
    if (fz_tell_output(c, o) != 4) fz_throw(c, FZ_ERROR_GENERIC, "tell");
    fz_seek_output(c, o, -1, SEEK_END);
    fz_write_string(c, o, "Z!");
    fz_seek_output(c, o, -3, SEEK_CUR);
    fz_truncate_output(c, o);
    fz_seek_output(c, o, 2, SEEK_END);
    fz_write_string(c, o, "+");
  });
  mupdf::Stream flujo(mupdf::llamar([&](fz_context* c) { return fz_stream_from_output(c, s.salida()); }));
  mupdf::Buffer leido(mupdf::llamar([&](fz_context* c) { return fz_read_all(c, flujo.get(), 0); }));
  const auto copia = mupdf::copiar(leido.get());
  releido.assign(copia.begin(), copia.end());
  EXPECT_EQ(releido, std::string("abXY\0\0+", 7));
  EXPECT_THROW(mupdf::llamar([&](fz_context* c) { fz_seek_output(c, s.salida(), -1, SEEK_SET); }),
               mupdf::Fallo);
  const auto bytes = s.cerrar();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("abXY\0\0+", 7));
}

// After the original: reading back shows it and what follows, moving about
// inside it; only what follows is kept, and a write over the original spoils
// the result.
TEST(Guardado, LaSalidaTrasElOriginalSeReleeYNoLoToca) {
  const std::string texto = "original";
  const std::vector<std::uint8_t> original(texto.begin(), texto.end());
  const auto releer = [](fz_output* o, std::int64_t desde) {
    mupdf::Stream flujo(mupdf::llamar([&](fz_context* c) { return fz_stream_from_output(c, o); }));
    mupdf::llamar([&](fz_context* c) { fz_seek(c, flujo.get(), desde, SEEK_SET); });
    mupdf::Buffer leido(mupdf::llamar([&](fz_context* c) { return fz_read_all(c, flujo.get(), 0); }));
    const auto copia = mupdf::copiar(leido.get());
    return std::string(copia.begin(), copia.end());
  };
  guardado::SalidaTrasOriginal s(original);
  mupdf::llamar([&](fz_context* c) {
    fz_seek_output(c, s.salida(), 0, SEEK_END);
    fz_write_string(c, s.salida(), "+uno");
    fz_seek_output(c, s.salida(), -3, SEEK_END);
    fz_write_string(c, s.salida(), "UNO dos");
  });
  EXPECT_EQ(releer(s.salida(), 0), "original+UNO dos");
  EXPECT_EQ(releer(s.salida(), 5), "nal+UNO dos");
  EXPECT_EQ(releer(s.salida(), 10), "NO dos");
  const auto anadido = s.cerrar();
  ASSERT_TRUE(anadido.has_value());
  EXPECT_EQ(std::string(anadido->begin(), anadido->end()), "+UNO dos");

  guardado::SalidaTrasOriginal encima(original);
  mupdf::llamar([&](fz_context* c) {
    fz_seek_output(c, encima.salida(), 2, SEEK_SET);
    fz_write_string(c, encima.salida(), "X");
  });
  EXPECT_FALSE(encima.cerrar().has_value());
}

}  // namespace
