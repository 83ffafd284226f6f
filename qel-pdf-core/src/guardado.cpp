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

// Writes `n` bytes at `desde` in `datos`: over what is there, then past its
// end (a gap left by a seek beyond the end reads as zeros).
void escribir_sobre(std::vector<std::uint8_t>& datos, std::size_t desde, const void* bytes_, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(bytes_);
  if (desde > datos.size()) datos.resize(desde);
  const std::size_t encima = std::min(n, datos.size() - desde);
  std::copy(bytes, bytes + encima, datos.begin() + static_cast<std::ptrdiff_t>(desde));
  datos.insert(datos.end(), bytes + encima, bytes + n);
}

// The position a seek asks for, from the start, the current position or the
// end of an output of `tamano` bytes; one outside what a size holds is an error.
std::size_t posicion_buscada(fz_context* c, std::size_t posicion, std::size_t tamano,
                             std::int64_t desplazamiento, int desde) {
  std::int64_t base = 0;
  if (desde == SEEK_CUR) base = static_cast<std::int64_t>(posicion);
  if (desde == SEEK_END) base = static_cast<std::int64_t>(tamano);
  if (desplazamiento < -base || desplazamiento > std::numeric_limits<std::int64_t>::max() - base)
    fz_throw(c, FZ_ERROR_GENERIC, "posición fuera de la salida");
  return static_cast<std::size_t>(base + desplazamiento);
}

void escribir_en(fz_context* c, void* estado, const void* datos, std::size_t n) {
  auto* m = static_cast<Memoria*>(estado);
  mupdf::sin_excepciones(c, [&] {
    escribir_sobre(m->datos, m->posicion, datos, n);
    m->posicion += n;
  });
}

void buscar_en(fz_context* c, void* estado, std::int64_t desplazamiento, int desde) {
  auto* m = static_cast<Memoria*>(estado);
  m->posicion = posicion_buscada(c, m->posicion, m->datos.size(), desplazamiento, desde);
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

using Tras = SalidaTrasOriginal::Memoria;

// Writes after the original go to the update; a write that reaches into the
// original marks the output as spoilt.
void escribir_tras(fz_context* c, void* estado, const void* datos, std::size_t n) {
  auto* m = static_cast<Tras*>(estado);
  mupdf::sin_excepciones(c, [&] {
    if (m->posicion < m->original.size()) {
      m->tocado = true;
      m->posicion += n;
      return;
    }
    escribir_sobre(m->anadido, m->posicion - m->original.size(), datos, n);
    m->posicion += n;
  });
}

void buscar_tras(fz_context* c, void* estado, std::int64_t desplazamiento, int desde) {
  auto* m = static_cast<Tras*>(estado);
  m->posicion =
      posicion_buscada(c, m->posicion, m->original.size() + m->anadido.size(), desplazamiento, desde);
}

std::int64_t posicion_tras(fz_context*, void* estado) {
  return static_cast<std::int64_t>(static_cast<Tras*>(estado)->posicion);
}

void truncar_tras(fz_context* c, void* estado) {
  auto* m = static_cast<Tras*>(estado);
  mupdf::sin_excepciones(c, [&] {
    if (m->posicion < m->original.size()) {
      m->tocado = true;
    } else {
      m->anadido.resize(m->posicion - m->original.size());
    }
  });
}

// A stream over the original, read in place, followed by the update: a copy
// of it while MuPDF may go on writing (`propio`), or read in place too.
struct Lectura {
  std::span<const std::uint8_t> original;
  std::vector<std::uint8_t> propio;
  std::span<const std::uint8_t> anadido;

  std::size_t total() const { return original.size() + anadido.size(); }
};

// Hands MuPDF the rest of the part the stream stands in, without copying it.
int siguiente(fz_context*, fz_stream* flujo, std::size_t) {
  auto* l = static_cast<Lectura*>(flujo->state);
  const auto posicion = static_cast<std::size_t>(flujo->pos);
  std::span<const std::uint8_t> tramo;
  if (posicion < l->original.size()) {
    tramo = l->original.subspan(posicion);
  } else if (posicion < l->total()) {
    tramo = l->anadido.subspan(posicion - l->original.size());
  }
  if (tramo.empty()) return EOF;
  flujo->rp = const_cast<unsigned char*>(tramo.data());
  flujo->wp = flujo->rp + tramo.size();
  flujo->pos += static_cast<std::int64_t>(tramo.size());
  return *flujo->rp++;
}

void buscar_lectura(fz_context* c, fz_stream* flujo, std::int64_t desplazamiento, int desde) {
  auto* l = static_cast<Lectura*>(flujo->state);
  const std::int64_t total = static_cast<std::int64_t>(l->total());
  std::int64_t base = 0;
  if (desde == SEEK_CUR) base = flujo->pos - (flujo->wp - flujo->rp);
  if (desde == SEEK_END) base = total;
  if (desplazamiento < -base || desplazamiento > total - base)
    fz_throw(c, FZ_ERROR_GENERIC, "posición fuera de la salida");
  flujo->pos = base + desplazamiento;
  flujo->rp = flujo->wp;
}

void soltar_lectura(fz_context*, void* estado) { delete static_cast<Lectura*>(estado); }

// Takes `l`, which the stream frees.
fz_stream* abrir_lectura(fz_context* c, Lectura* l) {
  fz_stream* flujo = fz_new_stream(c, l, siguiente, soltar_lectura);
  flujo->seek = buscar_lectura;
  return flujo;
}

fz_stream* leer_tras(fz_context* c, void* estado) {
  const auto* m = static_cast<const Tras*>(estado);
  Lectura* l = nullptr;
  mupdf::sin_excepciones(c, [&] {
    l = new Lectura{m->original, m->anadido, {}};
    l->anadido = l->propio;
  });
  return abrir_lectura(c, l);
}

}  // namespace

SalidaTrasOriginal::SalidaTrasOriginal(std::span<const std::uint8_t> original)
    : memoria_{original, {}, 0, false}, salida_(mupdf::llamar([&](fz_context* c) {
        fz_output* o = fz_new_output(c, kBuffer, &memoria_, escribir_tras, nullptr, nullptr);
        o->seek = buscar_tras;
        o->tell = posicion_tras;
        o->truncate = truncar_tras;
        o->as_stream = leer_tras;
        return o;
      })) {}

std::optional<std::vector<std::uint8_t>> SalidaTrasOriginal::cerrar() {
  mupdf::llamar([&](fz_context* c) { fz_close_output(c, salida_.get()); });
  if (memoria_.tocado) return std::nullopt;
  return std::move(memoria_.anadido);
}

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

std::vector<std::uint8_t> escribir(pdf_document* documento, const pdf_write_options& opciones,
                                   std::size_t reserva) {
  if (opciones.do_garbage) {
    if (auto r = estructura::preparar_escritura(documento); !r)
      throw mupdf::Fallo(FZ_ERROR_GENERIC, r.error().texto());
  }
  return escribir_preparado(documento, opciones, reserva);
}

std::vector<std::uint8_t> escribir_preparado(pdf_document* documento, const pdf_write_options& opciones,
                                             std::size_t reserva) {
  SalidaEnMemoria salida(reserva);
  mupdf::llamar([&](fz_context* c) { pdf_write_document(c, documento, salida.salida(), &opciones); });
  return salida.cerrar();
}

}  // namespace qel_pdf_core::guardado
