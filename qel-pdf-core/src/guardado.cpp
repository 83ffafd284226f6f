#include "guardado.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "estructura.hpp"
#include "memoria.hpp"
#include "retrollamada.hpp"

namespace qel_pdf_core::guardado {

namespace {

using Memoria = SalidaEnMemoria::Memoria;

// MuPDF buffers this much before it calls `escribir_en`.
constexpr int kBuffer = 64 * 1024;

void escribir_en(fz_context* c, void* estado, const void* datos, std::size_t n) {
  auto* m = static_cast<Memoria*>(estado);
  mupdf::sin_excepciones(c, [&] {
    const auto* bytes = static_cast<const std::uint8_t*>(datos);
    if (m->posicion > m->datos.size()) m->datos.resize(m->posicion);
    const std::size_t encima = std::min(n, m->datos.size() - m->posicion);
    std::copy(bytes, bytes + encima, m->datos.begin() + static_cast<std::ptrdiff_t>(m->posicion));
    m->datos.insert(m->datos.end(), bytes + encima, bytes + n);
    m->posicion += n;
  });
}

void buscar_en(fz_context* c, void* estado, std::int64_t desplazamiento, int desde) {
  auto* m = static_cast<Memoria*>(estado);
  std::int64_t base = 0;
  if (desde == SEEK_CUR) base = static_cast<std::int64_t>(m->posicion);
  if (desde == SEEK_END) base = static_cast<std::int64_t>(m->datos.size());
  if (desplazamiento < -base || desplazamiento > std::numeric_limits<std::int64_t>::max() - base)
    fz_throw(c, FZ_ERROR_GENERIC, "posición fuera de la salida");
  m->posicion = static_cast<std::size_t>(base + desplazamiento);
}

std::int64_t posicion_en(fz_context*, void* estado) {
  return static_cast<std::int64_t>(static_cast<Memoria*>(estado)->posicion);
}

void truncar_en(fz_context* c, void* estado) {
  auto* m = static_cast<Memoria*>(estado);
  mupdf::sin_excepciones(c, [&] { m->datos.resize(m->posicion); });
}

// A stream over a copy, so that MuPDF may go on writing while it reads.
fz_stream* leer_de(fz_context* c, void* estado) {
  const auto* m = static_cast<const Memoria*>(estado);
  fz_buffer* copia = fz_new_buffer_from_copied_data(c, m->datos.data(), m->datos.size());
  fz_stream* flujo = nullptr;
  fz_try(c) { flujo = fz_open_buffer(c, copia); }
  fz_always(c) { fz_drop_buffer(c, copia); }
  fz_catch(c) { fz_rethrow(c); }
  return flujo;
}

}  // namespace

SalidaEnMemoria::SalidaEnMemoria(std::size_t reserva)
    : salida_(mupdf::llamar([&](fz_context* c) {
        fz_output* o = fz_new_output(c, kBuffer, &memoria_, escribir_en, nullptr, nullptr);
        o->seek = buscar_en;
        o->tell = posicion_en;
        o->truncate = truncar_en;
        o->as_stream = leer_de;
        return o;
      })) {
  memoria::reservar_grande(memoria_.datos, reserva);
}

std::vector<std::uint8_t> SalidaEnMemoria::cerrar() {
  mupdf::llamar([&](fz_context* c) { fz_close_output(c, salida_.get()); });
  return std::move(memoria_.datos);
}

Res<std::vector<std::uint8_t>> escribir_copia(pdf_document* documento, bool incremental,
                                              pdf_write_options opciones) {
  if (incremental) {
    if (!mupdf::llamar([&](fz_context* c) { return pdf_can_be_saved_incrementally(c, documento); }))
      return fallo(EngineError::corrupt(kSinIncremental));
    opciones.do_incremental = 1;
  } else {
    mupdf::llamar([&](fz_context* c) {
      pdf_dict_del(c, pdf_dict_get(c, pdf_trailer(c, documento), PDF_NAME(Root)), PDF_NAME(Perms));
    });
    opciones.do_garbage = 1;
  }
  return escribir(documento, opciones);
}

std::vector<std::uint8_t> escribir(pdf_document* documento, const pdf_write_options& opciones,
                                   std::size_t reserva) {
  if (opciones.do_garbage) {
    if (auto r = estructura::preparar_escritura(documento); !r)
      throw mupdf::Fallo(FZ_ERROR_GENERIC, r.error().texto());
  }
  SalidaEnMemoria salida(reserva);
  mupdf::llamar([&](fz_context* c) { pdf_write_document(c, documento, salida.salida(), &opciones); });
  return salida.cerrar();
}

}  // namespace qel_pdf_core::guardado
