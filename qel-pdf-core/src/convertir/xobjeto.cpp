#include "convertir/xobjeto.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "g4.hpp"

namespace qel_pdf_core::convertir::xobjeto {

namespace {

// libdeflate's level 6: within a few percent of its best on scans and
// photos, at a fraction of the time.
constexpr int kNivel = 6;

// The rows tried both ways before an image is compressed, and how hard.
constexpr std::size_t kFilasDePrueba = 64;
constexpr int kNivelDePrueba = 1;

using Compresor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

std::size_t desinflado(libdeflate_compressor* compresor, const std::vector<std::uint8_t>& d) {
  std::vector<std::uint8_t> salida(libdeflate_zlib_compress_bound(compresor, d.size()));
  return libdeflate_zlib_compress(compresor, d.data(), d.size(), salida.data(), salida.size());
}

// Whether rows deflate smaller after the Up predictor than as they are,
// judged on a few rows spread over the image. Photos and grey photos do,
// by a third; scanned text, whose edges the predictor only repeats, does
// not.
bool conviene_predecir(const std::vector<std::uint8_t>& d, std::size_t fila) {
  const std::size_t filas = d.size() / fila;
  if (filas < 2) return false;
  std::vector<std::uint8_t> tal_cual, predichas;
  const std::size_t n = std::min(kFilasDePrueba, filas - 1);
  for (std::size_t k = 1; k <= n; ++k) {
    const std::uint8_t* actual = d.data() + k * (filas - 1) / n * fila;
    tal_cual.insert(tal_cual.end(), actual, actual + fila);
    for (std::size_t i = 0; i < fila; ++i)
      predichas.push_back(static_cast<std::uint8_t>(actual[i] - actual[i - fila]));
  }
  Compresor compresor(libdeflate_alloc_compressor(kNivelDePrueba), libdeflate_free_compressor);
  return compresor && desinflado(compresor.get(), predichas) < desinflado(compresor.get(), tal_cual);
}

// A black-and-white image as CCITT Group 4, its grey made black below half;
// none when the code would be larger than the bits themselves.
std::optional<std::vector<std::uint8_t>> en_g4(const imagen::Muestras& m) {
  const std::size_t bytes = (std::size_t{m.ancho} + 7) / 8;
  g4::Codificador codificador(static_cast<int>(m.ancho), bytes * m.alto);
  std::vector<std::uint8_t> bits(bytes);
  for (std::uint32_t y = 0; y < m.alto; ++y) {
    std::fill(bits.begin(), bits.end(), 0);
    const std::uint8_t* fila = m.color.data() + std::size_t{y} * m.ancho;
    for (std::uint32_t x = 0; x < m.ancho; ++x)
      if (fila[x] >= 128) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    codificador.fila(bits.data());
  }
  auto datos = codificador.terminar();
  if (!datos) return std::nullopt;
  return std::move(*datos);
}

// Whether a black-and-white scan averaged down reads the same made black and
// white again at half: text, whose grey lies only along the edges of its
// strokes, does; a halftoned or dithered picture, whose dots averaged into
// flat grey, does not (a band of grey 88 would turn black, one of 203 white).
// Judged on blocks of 8 x 8 pixels: each one's mean after the threshold
// within `kDesvioDeBloque` levels of its mean before, bar one block in
// `kBloquesQueSeDesvian`.
constexpr int kLadoDeBloque = 8;
constexpr std::uint64_t kDesvioDeBloque = 32;
constexpr std::uint64_t kBloquesQueSeDesvian = 100;

bool umbral_conserva_tonos(const imagen::Muestras& m) {
  const std::uint32_t bx = (m.ancho + kLadoDeBloque - 1) / kLadoDeBloque;
  std::vector<std::uint64_t> gris(bx), blanco(bx), pixeles(bx);
  std::uint64_t bloques = 0, desviados = 0;
  const auto cerrar = [&] {
    for (std::uint32_t b = 0; b < bx; ++b) {
      if (pixeles[b] == 0) continue;
      const std::uint64_t antes = gris[b] / pixeles[b], despues = blanco[b] * 255 / pixeles[b];
      ++bloques;
      if ((antes > despues ? antes - despues : despues - antes) > kDesvioDeBloque) ++desviados;
    }
    std::fill(gris.begin(), gris.end(), 0);
    std::fill(blanco.begin(), blanco.end(), 0);
    std::fill(pixeles.begin(), pixeles.end(), 0);
  };
  for (std::uint32_t y = 0; y < m.alto; ++y) {
    const std::uint8_t* fila = m.color.data() + std::size_t{y} * m.ancho;
    for (std::uint32_t x = 0; x < m.ancho; ++x) {
      const std::uint32_t b = x / kLadoDeBloque;
      gris[b] += fila[x];
      blanco[b] += fila[x] >= 128 ? 1 : 0;
      ++pixeles[b];
    }
    if ((y + 1) % kLadoDeBloque == 0 || y + 1 == m.alto) cerrar();
  }
  return desviados * kBloquesQueSeDesvian <= bloques;
}

// Each row after a filter byte 2 (Up): its difference with the row above.
// Done in place, rows moved down from the last one, in the room for one byte
// a row that the reduction left after the samples: a page's samples are
// never held twice.
void predecir(std::vector<std::uint8_t>& d, std::size_t fila) {
  const std::size_t filas = d.size() / fila;
  d.resize(filas * (fila + 1));
  std::uint8_t* base = d.data();
  for (std::size_t y = filas; y-- > 0;) {
    const std::uint8_t* actual = base + y * fila;
    std::uint8_t* destino = base + y * (fila + 1) + 1;
    // Back to front: the row moves towards its end, over itself.
    if (y == 0) {
      std::copy_backward(actual, actual + fila, destino + fila);
    } else {
      const std::uint8_t* arriba = actual - fila;
      for (std::size_t i = fila; i-- > 0;) destino[i] = static_cast<std::uint8_t>(actual[i] - arriba[i]);
    }
    destino[-1] = 2;
  }
}

pdf_obj* espacio(int canales) {
  return canales == 1 ? PDF_NAME(DeviceGray) : canales == 3 ? PDF_NAME(DeviceRGB) : PDF_NAME(DeviceCMYK);
}

// What every image the pages hold says of itself.
void cabecera(fz_context* c, pdf_obj* d, std::uint32_t ancho, std::uint32_t alto, pdf_obj* color, int bits) {
  pdf_dict_put(c, d, PDF_NAME(Type), PDF_NAME(XObject));
  pdf_dict_put(c, d, PDF_NAME(Subtype), PDF_NAME(Image));
  pdf_dict_put_int(c, d, PDF_NAME(Width), ancho);
  pdf_dict_put_int(c, d, PDF_NAME(Height), alto);
  pdf_dict_put(c, d, PDF_NAME(ColorSpace), color);
  pdf_dict_put_int(c, d, PDF_NAME(BitsPerComponent), bits);
}

mupdf::Obj plano(pdf_document* doc, std::vector<std::uint8_t> muestras, std::uint32_t ancho,
                 std::uint32_t alto, int canales, pdf_obj* mascara) {
  const std::size_t fila = std::size_t{ancho} * static_cast<std::size_t>(canales);
  const bool prediccion = conviene_predecir(muestras, fila);
  if (prediccion) predecir(muestras, fila);
  mupdf::Obj dict(mupdf::llamar([&](fz_context* c) { return pdf_new_dict(c, doc, 9); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* d = dict.get();
    cabecera(c, d, ancho, alto, espacio(canales), 8);
    if (prediccion) {
      pdf_obj* parametros = pdf_dict_put_dict(c, d, PDF_NAME(DecodeParms), 3);
      pdf_dict_put_int(c, parametros, PDF_NAME(Predictor), 12);
      pdf_dict_put_int(c, parametros, PDF_NAME(Colors), canales);
      pdf_dict_put_int(c, parametros, PDF_NAME(Columns), ancho);
    }
    if (mascara != nullptr) pdf_dict_put(c, d, PDF_NAME(SMask), mascara);
  });
  return flujo(doc, muestras, dict.get());
}

mupdf::Obj blanco_y_negro(pdf_document* doc, const std::vector<std::uint8_t>& g4, std::uint32_t ancho,
                          std::uint32_t alto) {
  mupdf::Buffer buffer(
      mupdf::llamar([&](fz_context* c) { return fz_new_buffer_from_copied_data(c, g4.data(), g4.size()); }));
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    pdf_obj* d = pdf_new_dict(c, doc, 8);
    pdf_obj* o = nullptr;
    fz_try(c) {
      cabecera(c, d, ancho, alto, PDF_NAME(DeviceGray), 1);
      pdf_dict_put(c, d, PDF_NAME(Filter), PDF_NAME(CCITTFaxDecode));
      pdf_obj* parametros = pdf_dict_put_dict(c, d, PDF_NAME(DecodeParms), 3);
      pdf_dict_put_int(c, parametros, PDF_NAME(K), -1);
      pdf_dict_put_int(c, parametros, PDF_NAME(Columns), ancho);
      pdf_dict_put_int(c, parametros, PDF_NAME(Rows), alto);
      o = pdf_add_stream(c, doc, buffer.get(), d, 1);
    }
    fz_always(c) { pdf_drop_obj(c, d); }
    fz_catch(c) { fz_rethrow(c); }
    return o;
  }));
}

}  // namespace

mupdf::Obj flujo(pdf_document* doc, std::span<const std::uint8_t> datos, pdf_obj* diccionario) {
  Compresor compresor(libdeflate_alloc_compressor(kNivel), libdeflate_free_compressor);
  if (!compresor) throw mupdf::Fallo(FZ_ERROR_MEMORY, "sin memoria para comprimir");
  const std::size_t cota = libdeflate_zlib_compress_bound(compresor.get(), datos.size());
  mupdf::Buffer buffer(mupdf::llamar([&](fz_context* c) { return fz_new_buffer(c, cota); }));
  const std::size_t largo =
      libdeflate_zlib_compress(compresor.get(), datos.data(), datos.size(), buffer->data, cota);
  if (largo == 0) throw mupdf::Fallo(FZ_ERROR_GENERIC, "no se pudo comprimir la imagen");
  buffer->len = largo;
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, diccionario, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    return pdf_add_stream(c, doc, buffer.get(), diccionario, 1);
  }));
}

mupdf::Obj imagen(pdf_document* doc, imagen::Muestras m) {
  // A black-and-white page stays so, in the code fax and scanners use; one
  // reduced to fit stays so only when that keeps its tones, and keeps its
  // averaged grey otherwise.
  if (m.bilevel && m.canales == 1 && m.alfa.empty() && (!m.reducida || umbral_conserva_tonos(m))) {
    if (const auto g4 = en_g4(m)) return blanco_y_negro(doc, *g4, m.ancho, m.alto);
  }
  mupdf::Obj mascara;
  if (!m.alfa.empty()) mascara = plano(doc, std::move(m.alfa), m.ancho, m.alto, 1, nullptr);
  return plano(doc, std::move(m.color), m.ancho, m.alto, m.canales, mascara.get());
}

}  // namespace qel_pdf_core::convertir::xobjeto
