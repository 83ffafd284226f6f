/*
 * Row-at-a-time image encoders behind one interface: `fila` once per row, then `terminar` once.
 * The JPEG and G4 classes delegate to their own codecs, built with the byte cap
 * `kBytesDeImagenBajoTapa`. Flate applies the cap itself as zlib produces output. Flate can pick a
 * PNG filter per row, which needs the previous raw row, so rows must arrive top to bottom. Output
 * past the cap always becomes an ImagenGrande error.
 */
#include "editar/escritura_imagen.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>

#include "g4.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

EngineError demasiado_grande() { return EngineError(EngineError::Tipo::ImagenGrande); }

class Jpeg : public Escritor {
 public:
  Jpeg(int ancho, int alto, int componentes, const jpeg::Hechura& hechura)
      : compresor_(ancho, alto, componentes, hechura, limites::kBytesDeImagenBajoTapa) {}
  void fila(const std::uint8_t* datos) override { compresor_.fila(datos); }
  Res<std::vector<std::uint8_t>> terminar() override {
    auto r = compresor_.terminar();
    // The compressor's message prefix is what separates a size overflow (ImagenGrande) from any
    // other JPEG failure, which becomes an internal error.
    if (!r)
      return fallo(r.error().starts_with("el JPEG pasa de") ? demasiado_grande()
                                                            : EngineError::internal(r.error()));
    return std::move(*r);
  }

 private:
  jpeg::Compresor compresor_;
};

// The Paeth predictor of the PNG format.
std::uint8_t paeth(int a, int b, int c) {
  // Ties prefer a, then b. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so the result is c.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

class Flate : public Escritor {
 public:
  // If zlib fails to initialise, `listo_` stays false, `vaciar` does nothing, and `terminar`
  // reports an internal error. The row above the first row is all zeros. Each candidate row has
  // one extra byte for its filter tag.
  Flate(std::size_t largo, int por_pixel) : largo_(largo), por_pixel_(por_pixel) {
    listo_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK;
    if (por_pixel_ > 0) {
      anterior_.assign(largo_, 0);
      for (auto& c : candidatas_) c.assign(largo_ + 1, 0);
    }
  }
  ~Flate() override {
    if (listo_) deflateEnd(&z_);
  }
  // Copying is deleted because the z_stream's internal state must be released by `deflateEnd`
  // exactly once.
  Flate(const Flate&) = delete;
  Flate& operator=(const Flate&) = delete;

  void fila(const std::uint8_t* datos) override {
    // With no predictor, rows go to zlib raw, without a tag byte.
    if (por_pixel_ == 0) {
      comprimir(datos, largo_);
      return;
    }
    const auto& mejor = predecir(datos);
    comprimir(mejor.data(), mejor.size());
    // Keeps the unfiltered row, since the next row's up and Paeth filters predict from the
    // original samples.
    anterior_.assign(datos, datos + largo_);
  }

  Res<std::vector<std::uint8_t>> terminar() override {
    // No more input: Z_FINISH drains zlib's buffered output and writes the stream trailer.
    z_.next_in = nullptr;
    z_.avail_in = 0;
    vaciar(Z_FINISH);
    // An overflow is reported before any other failure.
    if (excedido_) return fallo(demasiado_grande());
    if (!listo_ || !acabado_) return fallo(EngineError::internal("no se pudo comprimir la imagen"));
    return std::move(salida_);
  }

 private:
  // The row under each of the four filters (none, sub, up, Paeth), each
  // after its tag byte; the one whose bytes, read as signed, add up least.
  const std::vector<std::uint8_t>& predecir(const std::uint8_t* d) {
    const std::size_t b = static_cast<std::size_t>(por_pixel_);
    const std::uint8_t* arriba = anterior_.data();
    // Plain pointers and sums: a large image passes here once per byte.
    std::uint8_t* nada = candidatas_[0].data();
    std::uint8_t* sub = candidatas_[1].data();
    std::uint8_t* up = candidatas_[2].data();
    std::uint8_t* pa = candidatas_[3].data();
    // PNG filter tags: 0 none, 1 sub, 2 up, 4 Paeth. The Average filter (3) is not tried.
    nada[0] = 0;
    sub[0] = 1;
    up[0] = 2;
    pa[0] = 4;
    std::uint64_t suma[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < largo_; ++i) {
      // For the pixel's first b bytes, the left and upper-left neighbours count as 0. Here x is
      // the sample, a left, u above, c upper-left.
      const int x = d[i], a = i >= b ? d[i - b] : 0, u = arriba[i], c = i >= b ? arriba[i - b] : 0;
      nada[i + 1] = static_cast<std::uint8_t>(x);
      sub[i + 1] = static_cast<std::uint8_t>(x - a);
      up[i + 1] = static_cast<std::uint8_t>(x - u);
      pa[i + 1] = static_cast<std::uint8_t>(x - paeth(a, u, c));
      // Bytes are summed as signed magnitudes, so 0xFF counts 1. For example, sub of 200 after 198
      // is 2.
      suma[0] += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(nada[i + 1])));
      suma[1] += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(sub[i + 1])));
      suma[2] += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(up[i + 1])));
      suma[3] += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(pa[i + 1])));
    }
    std::size_t mejor = 0;
    // On equal sums the lower filter wins, so a flat row stays unfiltered.
    for (std::size_t f = 1; f < 4; ++f)
      if (suma[f] < suma[mejor]) mejor = f;
    // The reference points into `candidatas_` and stays valid only until the next call.
    return candidatas_[mejor];
  }

  void comprimir(const std::uint8_t* datos, std::size_t n) {
    // zlib's `next_in` is not const, but deflate only reads from it.
    z_.next_in = const_cast<Bytef*>(datos);
    z_.avail_in = static_cast<uInt>(n);
    vaciar(Z_NO_FLUSH);
  }

  void vaciar(int modo) {
    // Each pass hands deflate a 64 KiB stack buffer. The cap is checked before appending, so
    // `salida_` never passes it; once `excedido_` is set, all further calls do nothing.
    while (listo_ && !excedido_) {
      std::uint8_t trozo[65536];
      z_.next_out = trozo;
      z_.avail_out = sizeof trozo;
      const int r = deflate(&z_, modo);
      const std::size_t n = sizeof trozo - z_.avail_out;
      if (salida_.size() + n > limites::kBytesDeImagenBajoTapa) {
        excedido_ = true;
        return;
      }
      salida_.insert(salida_.end(), trozo, trozo + n);
      if (r == Z_STREAM_END) acabado_ = true;
      // Stops at stream end, or, when not flushing, once the input is consumed and deflate left
      // space unused.
      if (r == Z_STREAM_END || (modo == Z_NO_FLUSH && z_.avail_in == 0 && z_.avail_out != 0)) return;
      // Any result other than Z_OK or Z_BUF_ERROR marks the stream unusable.
      if (r != Z_OK && r != Z_BUF_ERROR) {
        listo_ = false;
        return;
      }
    }
  }

  z_stream z_{};
  std::size_t largo_;
  int por_pixel_;
  std::vector<std::uint8_t> anterior_;
  std::array<std::vector<std::uint8_t>, 4> candidatas_;
  std::vector<std::uint8_t> salida_;
  bool listo_ = false, acabado_ = false, excedido_ = false;
};

class G4 : public Escritor {
 public:
  explicit G4(int ancho) : codificador_(ancho, limites::kBytesDeImagenBajoTapa) {}
  void fila(const std::uint8_t* datos) override { codificador_.fila(datos); }
  Res<std::vector<std::uint8_t>> terminar() override {
    auto r = codificador_.terminar();
    // Every failure of the G4 coder is reported as ImagenGrande.
    if (!r) return fallo(demasiado_grande());
    return std::move(*r);
  }

 private:
  g4::Codificador codificador_;
};

}  // namespace

std::unique_ptr<Escritor> en_jpeg(int ancho, int alto, int componentes, const jpeg::Hechura& hechura) {
  return std::make_unique<Jpeg>(ancho, alto, componentes, hechura);
}

std::unique_ptr<Escritor> en_flate(std::size_t largo, int por_pixel) {
  return std::make_unique<Flate>(largo, por_pixel);
}

std::unique_ptr<Escritor> en_g4(int ancho) { return std::make_unique<G4>(ancho); }

}  // namespace qel_pdf_core::editar::aplicar
