// The memory a document's decoders take counts against the unit of work,
// whichever library allocates it: MuPDF's own filters, jbig2dec (through
// MuPDF's allocator), libjpeg (through the memory manager the program
// defines) and OpenJPEG (by the estimate held while it runs). Each stream is
// decoded in a unit left with room enough, and in one left with less than
// it needs: there it is refused as too large to draw, and everything it took
// is given back.
#include <gtest/gtest.h>

#include <zlib.h>

extern "C" {
#include <openjpeg-2.5/openjpeg.h>
}

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "convertir/png.hpp"
#include "convertir/tiff.hpp"
#include "mupdf.hpp"
#include "trabajo.hpp"

namespace {

using namespace qel_pdf_core;
using Bytes = std::vector<std::uint8_t>;

std::string texto(const Bytes& b) { return {b.begin(), b.end()}; }

Bytes be(std::uint64_t v, int n) {
  Bytes d;
  for (int i = n - 1; i >= 0; --i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return d;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An embedded JBIG2 stream: the information segment of a page of `lado` x
// `lado` pixels, which jbig2dec makes at once, and the page's end.
Bytes pagina_jbig2(std::uint32_t lado) {
  const Bytes info = be(lado, 4) + be(lado, 4) + be(0, 8) + be(0, 1) + be(0, 2);
  return be(0, 4) + be(48, 1) + be(0, 1) + be(1, 1) + be(info.size(), 4) + info + be(1, 4) + be(49, 1) +
         be(0, 1) + be(1, 1) + be(0, 4);
}

// A file of one stream made of `diccionario` and `datos`, open.
struct ConFlujo {
  Bytes archivo;
  int flujo = 0;
  mupdf::Documento documento;

  ConFlujo(const std::string& diccionario, const Bytes& datos) {
    pruebas::ArmadoPdf pdf;
    const int raiz = pdf.agregar("<< /Type /Catalog >>");
    flujo = pdf.flujo(diccionario, texto(datos));
    archivo = pdf.bytes(raiz);
    documento = mupdf::abrir_pdf(archivo);
  }
};

// The stream decoded whole through MuPDF's filters into a buffer of MuPDF's
// that grows as it fills.
std::size_t decodificar_entero(const std::string& diccionario, const Bytes& datos) {
  const ConFlujo f(diccionario, datos);
  const mupdf::Stream s(
      mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, f.documento.get(), f.flujo); }));
  const mupdf::Buffer decodificado(mupdf::llamar([&](fz_context* c) { return fz_read_all(c, s.get(), 0); }));
  return decodificado->len;
}

// The first bytes the stream decodes to: the decoder has made what it makes
// at once, and MuPDF little.
std::size_t decodificar_principio(const std::string& diccionario, const Bytes& datos) {
  const ConFlujo f(diccionario, datos);
  const mupdf::Stream s(
      mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, f.documento.get(), f.flujo); }));
  std::vector<unsigned char> bloque(65536);
  return mupdf::llamar([&](fz_context* c) { return fz_read(c, s.get(), bloque.data(), bloque.size()); });
}

// The JPEG 2000 codestream decoded by MuPDF; its pixmap's width.
int decodificar_jpx(const Bytes& datos) {
  const mupdf::Pixmap pixmap(
      mupdf::llamar([&](fz_context* c) { return fz_load_jpx(c, datos.data(), datos.size(), nullptr); }));
  return pixmap->w;
}

// Deflated with zlib's own, which keeps 64 MiB of zeros to 64 KiB.
Bytes desinflado(std::size_t ceros) {
  const Bytes datos(ceros, 0);
  uLongf largo = compressBound(datos.size());
  Bytes salida(largo);
  EXPECT_EQ(compress2(salida.data(), &largo, datos.data(), datos.size(), 9), Z_OK);
  salida.resize(largo);
  return salida;
}

struct Caso {
  const char* que;
  // Decodes and gives a measure of what came out.
  std::function<std::size_t()> decodificar;
  // Less than it takes, and enough.
  std::uint64_t poco;
  std::uint64_t bastante;
};

// Runs `caso` in a unit of work that has `holgura` bytes left: whether it
// decoded, and the unit's room once it is over. A stream read through MuPDF
// ends where its decoder failed, as at the end of its data; the unit tells
// that its budget ran out, as the engine asks after such reads.
std::pair<bool, std::uint64_t> en_un_turno(const Caso& caso, std::uint64_t holgura) {
  const trabajo::Turno turno;
  EXPECT_TRUE(trabajo::reservar(trabajo::libre() - holgura, "la prueba"));
  bool decodificado = false;
  try {
    const std::size_t medida = caso.decodificar();
    trabajo::comprobar();
    EXPECT_GT(medida, 0u);
    decodificado = true;
  } catch (const mupdf::Fallo& f) {
    EXPECT_EQ(mupdf::error_de(f).tipo(), EngineError::Tipo::ImagenGrande) << f.what();
  }
  EXPECT_EQ(trabajo::agotado(), !decodificado);
  return {decodificado, trabajo::libre()};
}

TEST(Trabajo, CadaDecodificadorCuentaContraElPresupuesto) {
  pruebas::Carpeta c;
  const auto hacer = [&](const std::string& orden) {
    const auto r = pruebas::ejecutar(orden);
    ASSERT_EQ(r.estado, 0) << orden << r.texto;
  };
  // A progressive JPEG of which libjpeg keeps every coefficient while it
  // decodes, 32 MiB; a JPEG 2000 codestream of which OpenJPEG keeps 32 bits
  // a sample, twice over.
  hacer("convert -size 4096x4096 gradient: -interlace Plane " + pruebas::citar((c / "p.jpg").string()));
  hacer("convert -size 2000x2000 gradient: " + pruebas::citar((c / "g.pgm").string()));
  hacer("opj_compress -i " + pruebas::citar((c / "g.pgm").string()) + " -o " +
        pruebas::citar((c / "g.j2k").string()) + " > /dev/null");
  // A grey page of 4,000 x 4,000 as photos to PDF read it, whole (16 MB of
  // samples besides the rows read), as TIFF and as PNG.
  hacer("convert -size 4000x4000 gradient: -compress lzw " + pruebas::citar((c / "g.tif").string()));
  hacer("convert -size 4000x4000 gradient: -depth 8 " + pruebas::citar((c / "g.png").string()));
  const Bytes tiff = pruebas::leer(c / "g.tif");
  const Bytes png = pruebas::leer(c / "g.png");
  const auto entera = [](imagen::Lados lados) { return imagen::Escala::por_factor(lados, 4000); };
  // Refused without the budget spent would leave the measure at 0.
  const auto medida = [](const Res<imagen::Muestras>& m) { return m ? m->color.size() : 0; };
  const Bytes jpeg = pruebas::leer(c / "p.jpg");
  const Bytes jpx = pruebas::leer(c / "g.j2k");
  const Bytes bomba = desinflado(64 << 20);
  const Caso casos[] = {
      {"MuPDF's own: 64 MiB inflated from 64 KiB",
       [&] { return decodificar_entero("/Filter /FlateDecode", bomba); }, 16 << 20, 256 << 20},
      {"jbig2dec: a page of 16,384 x 16,384 pixels, 32 MiB",
       [&] { return decodificar_principio("/Filter /JBIG2Decode", pagina_jbig2(16384)); }, 8 << 20,
       256 << 20},
      {"libjpeg: a progressive frame of 4,096 x 4,096, 32 MiB of coefficients",
       [&] { return decodificar_principio("/Filter /DCTDecode", jpeg); }, 8 << 20, 256 << 20},
      // Not even at its most reduced (63 x 63 pixels and its headers).
      {"OpenJPEG: 2,000 x 2,000 grey", [&] { return static_cast<std::size_t>(decodificar_jpx(jpx)); },
       32 << 10, 256 << 20},
      {"libtiff: 4,000 x 4,000 grey",
       [&] {
         auto lector = convertir::tiff::Lector::abrir(tiff);
         return lector ? medida(lector->pixeles(entera({4000, 4000}))) : 0;
       },
       8 << 20, 256 << 20},
      {"libpng: 4,000 x 4,000 grey", [&] { return medida(convertir::png::pixeles(png, entera)); }, 8 << 20,
       256 << 20},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    EXPECT_TRUE(en_un_turno(caso, caso.bastante).first);
    const auto [decodificado, libre] = en_un_turno(caso, caso.poco);
    EXPECT_FALSE(decodificado);
    // What the refused decoder took came back: a few kilobytes of MuPDF's
    // own (the object read, its caches) may stay.
    EXPECT_GT(libre + (64 << 10), caso.poco);
  }
}

// OpenJPEG's own blocks, which it takes for itself and its shared library
// kept out of any count, are the unit's: taken, they leave it less room;
// freed, they give it back; past its room, OpenJPEG gets none and fails as
// it does on a damaged codestream.
TEST(Trabajo, LoQueOpenJpegTomaEsDelTurno) {
  const trabajo::Turno turno;
  const std::uint64_t antes = trabajo::libre();
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  ASSERT_NE(codec, nullptr);
  EXPECT_LT(trabajo::libre() + 1024, antes);
  opj_destroy_codec(codec);
  EXPECT_EQ(trabajo::libre(), antes);
  ASSERT_TRUE(trabajo::reservar(antes - 64, "la prueba"));
  EXPECT_EQ(opj_create_decompress(OPJ_CODEC_J2K), nullptr);
  EXPECT_TRUE(trabajo::agotado());
}

// With room for less than the whole image, JPEG 2000 is decoded at the
// largest reduction that fits, and MuPDF makes its pixmap at that size.
TEST(Trabajo, UnJpeg2000SeDecodificaALaReduccionQueCabe) {
  pruebas::Carpeta c;
  const auto r =
      pruebas::ejecutar("convert -size 2000x2000 gradient: " + pruebas::citar((c / "g.pgm").string()) +
                        " && opj_compress -i " + pruebas::citar((c / "g.pgm").string()) + " -o " +
                        pruebas::citar((c / "g.j2k").string()) + " > /dev/null");
  ASSERT_EQ(r.estado, 0) << r.texto;
  const Bytes jpx = pruebas::leer(c / "g.j2k");
  const struct {
    std::uint64_t holgura;
    int ancho;
  } casos[] = {{256 << 20, 2000}, {40 << 20, 1000}, {8 << 20, 500}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.holgura);
    const trabajo::Turno turno;
    ASSERT_TRUE(trabajo::reservar(trabajo::libre() - caso.holgura, "la prueba"));
    const mupdf::Pixmap pixmap(
        mupdf::llamar([&](fz_context* x) { return fz_load_jpx(x, jpx.data(), jpx.size(), nullptr); }));
    ASSERT_EQ(pixmap->w, caso.ancho);
    ASSERT_EQ(pixmap->h, caso.ancho);
    // Grey from white at the top to black at the bottom, across the whole
    // pixmap: the reduced image fills it.
    const auto gris = [&](int x, int y) { return pixmap->samples[y * pixmap->stride + x * pixmap->n]; };
    EXPECT_GT(gris(0, 0), 250);
    EXPECT_LT(gris(caso.ancho - 1, caso.ancho - 1), 5);
    EXPECT_NEAR(gris(caso.ancho - 1, caso.ancho / 2), 128, 4);
  }
}

}  // namespace
