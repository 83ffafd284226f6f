#include "jpeg.hpp"

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>

#include <algorithm>

namespace qel_pdf_core::jpeg {

namespace {

// libjpeg's own error handler ends the process; this one jumps back to the
// encoder with the message instead.
struct Errores {
  jpeg_error_mgr libjpeg;
  std::jmp_buf salto;
  char mensaje[JMSG_LENGTH_MAX];
};

void al_fallar(j_common_ptr c) {
  auto* e = reinterpret_cast<Errores*>(c->err);
  (*c->err->format_message)(c, e->mensaje);
  std::longjmp(e->salto, 1);
}

void callar(j_common_ptr) {}

// The samples' colour space; four components are CMYK, written without a
// transform, so that a decoder gives back the values it was given.
J_COLOR_SPACE espacio(int componentes) {
  return componentes == 1 ? JCS_GRAYSCALE : componentes == 4 ? JCS_CMYK : JCS_RGB;
}

bool componentes_validos(int n) { return n == 1 || n == 3 || n == 4; }

// The bytes land in a buffer libjpeg allocates with malloc. A failure leaves
// through longjmp, so this frame holds only plain values and nothing with a
// destructor.
bool comprimir(const Muestras& m, int calidad, int ppp, unsigned char** salida, unsigned long* largo,
               Errores& errores) {
  jpeg_compress_struct c;
  c.err = jpeg_std_error(&errores.libjpeg);
  errores.libjpeg.error_exit = al_fallar;
  errores.libjpeg.output_message = callar;
  if (setjmp(errores.salto)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, salida, largo);
  c.image_width = static_cast<JDIMENSION>(m.ancho);
  c.image_height = static_cast<JDIMENSION>(m.alto);
  c.input_components = m.componentes;
  c.in_color_space = espacio(m.componentes);
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, calidad, TRUE);
  if (ppp > 0 && ppp <= 65535) {
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(ppp);
    c.Y_density = static_cast<UINT16>(ppp);
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW fila = const_cast<JSAMPROW>(m.datos + static_cast<std::ptrdiff_t>(c.next_scanline) * m.paso);
    jpeg_write_scanlines(&c, &fila, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// libjpeg's table for quality 50, in natural order: a file's table divided
// by it gives the scale its quality was written at.
constexpr std::array<int, 64> kLuminancia = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};

// The inverse of libjpeg's quality scaling (5000 / q under 50, 200 - 2q above).
int calidad_de(const JQUANT_TBL& tabla) {
  double escala = 0;
  for (std::size_t i = 0; i < kLuminancia.size(); ++i) escala += 100.0 * tabla.quantval[i] / kLuminancia[i];
  escala /= static_cast<double>(kLuminancia.size());
  const double q = escala <= 100 ? (200 - escala) / 2 : 5000 / escala;
  return static_cast<int>(std::clamp(std::lround(q), 1L, 100L));
}

// Reads the header only; a failure leaves through longjmp, so this frame
// holds only plain values.
bool leer_hechura(const unsigned char* datos, unsigned long largo, Hechura& h, Errores& errores) {
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&errores.libjpeg);
  errores.libjpeg.error_exit = al_fallar;
  errores.libjpeg.output_message = callar;
  if (setjmp(errores.salto)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, datos, largo);
  jpeg_read_header(&d, TRUE);
  const bool tabla = d.comp_info != nullptr && d.quant_tbl_ptrs[d.comp_info[0].quant_tbl_no] != nullptr;
  if (tabla) h.calidad = calidad_de(*d.quant_tbl_ptrs[d.comp_info[0].quant_tbl_no]);
  h.color_completo = d.num_components == 3;
  for (int k = 1; k < d.num_components; ++k)
    h.color_completo = h.color_completo && d.comp_info[k].h_samp_factor == d.comp_info[0].h_samp_factor &&
                       d.comp_info[k].v_samp_factor == d.comp_info[0].v_samp_factor;
  jpeg_destroy_decompress(&d);
  return tabla;
}

}  // namespace

std::optional<Hechura> hechura(std::span<const std::uint8_t> archivo) {
  Hechura h;
  Errores errores{};
  if (!leer_hechura(archivo.data(), archivo.size(), h, errores)) return std::nullopt;
  return h;
}

// The encoder's state; libjpeg's callbacks find it through the compress
// struct's client data.
struct Compresor::Estado {
  jpeg_compress_struct c{};
  Errores errores{};
  jpeg_destination_mgr destino{};
  std::array<unsigned char, 65536> trozo{};
  std::vector<std::uint8_t> salida;
  std::size_t maximo = 0;
  bool creado = false;
  std::optional<std::string> fallo;

  // Appends what the encoder wrote; too many bytes, or no memory for them,
  // leave through libjpeg's error path.
  void guardar(std::size_t n) {
    bool cabe = salida.size() + n <= maximo;
    if (cabe) {
      try {
        salida.insert(salida.end(), trozo.begin(), trozo.begin() + static_cast<std::ptrdiff_t>(n));
      } catch (const std::bad_alloc&) {
        cabe = false;
      }
    }
    if (!cabe) {
      std::snprintf(errores.mensaje, sizeof errores.mensaje, "el JPEG pasa de %zu bytes", maximo);
      std::longjmp(errores.salto, 1);
    }
  }
};

namespace {

Compresor::Estado& estado_de(j_compress_ptr c) { return *static_cast<Compresor::Estado*>(c->client_data); }

void al_empezar(j_compress_ptr c) {
  auto& e = estado_de(c);
  e.destino.next_output_byte = e.trozo.data();
  e.destino.free_in_buffer = e.trozo.size();
}

boolean al_llenar(j_compress_ptr c) {
  auto& e = estado_de(c);
  e.guardar(e.trozo.size());
  al_empezar(c);
  return TRUE;
}

void al_terminar(j_compress_ptr c) {
  auto& e = estado_de(c);
  e.guardar(e.trozo.size() - e.destino.free_in_buffer);
}

// Each step below calls libjpeg, which leaves through longjmp on a failure:
// their frames hold only plain values.
bool empezar(Compresor::Estado& e, int ancho, int alto, int componentes, const Hechura& h) {
  e.c.err = jpeg_std_error(&e.errores.libjpeg);
  e.errores.libjpeg.error_exit = al_fallar;
  e.errores.libjpeg.output_message = callar;
  if (setjmp(e.errores.salto)) return false;
  jpeg_create_compress(&e.c);
  e.creado = true;
  e.c.client_data = &e;
  e.destino.init_destination = al_empezar;
  e.destino.empty_output_buffer = al_llenar;
  e.destino.term_destination = al_terminar;
  e.c.dest = &e.destino;
  e.c.image_width = static_cast<JDIMENSION>(ancho);
  e.c.image_height = static_cast<JDIMENSION>(alto);
  e.c.input_components = componentes;
  e.c.in_color_space = espacio(componentes);
  jpeg_set_defaults(&e.c);
  jpeg_set_quality(&e.c, h.calidad, TRUE);
  if (componentes == 3 && h.color_completo)
    e.c.comp_info[0].h_samp_factor = e.c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&e.c, TRUE);
  return true;
}

bool escribir_fila(Compresor::Estado& e, const std::uint8_t* datos) {
  if (setjmp(e.errores.salto)) return false;
  JSAMPROW fila = const_cast<JSAMPROW>(datos);
  jpeg_write_scanlines(&e.c, &fila, 1);
  return true;
}

bool acabar(Compresor::Estado& e) {
  if (setjmp(e.errores.salto)) return false;
  jpeg_finish_compress(&e.c);
  return true;
}

}  // namespace

Compresor::Compresor(int ancho, int alto, int componentes, const Hechura& hechura, std::size_t maximo)
    : e_(std::make_unique<Estado>()) {
  e_->maximo = maximo;
  if (ancho <= 0 || alto <= 0 || ancho > limites::kLadoJpeg || alto > limites::kLadoJpeg ||
      !componentes_validos(componentes)) {
    e_->fallo = "dimensiones de imagen no válidas para JPEG";
  } else if (!empezar(*e_, ancho, alto, componentes, hechura)) {
    e_->fallo = std::string(e_->errores.mensaje);
  }
}

Compresor::~Compresor() {
  if (e_->creado) jpeg_destroy_compress(&e_->c);
}

void Compresor::fila(const std::uint8_t* datos) {
  if (e_->fallo) return;
  if (!escribir_fila(*e_, datos)) e_->fallo = std::string(e_->errores.mensaje);
}

std::expected<std::vector<std::uint8_t>, std::string> Compresor::terminar() {
  if (!e_->fallo && !acabar(*e_)) e_->fallo = std::string(e_->errores.mensaje);
  if (e_->fallo) return std::unexpected(*e_->fallo);
  return std::move(e_->salida);
}

std::expected<std::vector<std::uint8_t>, std::string> codificar(const Muestras& muestras, int calidad,
                                                                int ppp) {
  if (muestras.ancho <= 0 || muestras.alto <= 0 || muestras.ancho > limites::kLadoJpeg ||
      muestras.alto > limites::kLadoJpeg || !componentes_validos(muestras.componentes))
    return std::unexpected("dimensiones de imagen no válidas para JPEG");
  unsigned char* datos = nullptr;
  unsigned long largo = 0;
  Errores errores{};
  const bool hecho = comprimir(muestras, calidad, ppp, &datos, &largo, errores);
  const std::unique_ptr<unsigned char, decltype(&std::free)> propios(datos, &std::free);
  if (!hecho) return std::unexpected(std::string(errores.mensaje));
  return std::vector<std::uint8_t>(datos, datos + largo);
}

}  // namespace qel_pdf_core::jpeg
