#include "mupdf.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "presupuesto.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::mupdf {

namespace {

void callar(void*, const char*) {}

struct ContextoDelHilo {
  fz_context* c;
  ContextoDelHilo() : c(silenciado(fz_new_context(asignador(), nullptr, FZ_STORE_DEFAULT))) {}
  ~ContextoDelHilo() { fz_drop_context(c); }
};

thread_local fz_context* prestado = nullptr;

// Whether the calling thread asked for a block larger than any memory since
// its last failure was thrown: a size a file declared, not a lack of memory.
thread_local bool pidio_imposible = false;

// Blocks are counted at the size the C library gave them, which is what is
// known of them when they are freed.
void contar(const void* bloque, int signo) {
  trabajo::contar(signo * static_cast<std::int64_t>(malloc_usable_size(const_cast<void*>(bloque))));
}

void* tomar(void*, std::size_t bytes) {
  if (bytes > limites::kBloqueDeMupdf) {
    pidio_imposible = true;
    return nullptr;
  }
  if (!trabajo::cabe(bytes)) return nullptr;
  void* bloque = std::malloc(bytes);
  if (bloque != nullptr) contar(bloque, 1);
  return bloque;
}

// The C library's realloc, counted: the old block's size goes, the new one's
// comes.
void* realojar(void* bloque, std::size_t tiene, std::size_t bytes) {
  void* nuevo = std::realloc(bloque, bytes);
  if (nuevo == nullptr) return nullptr;
  trabajo::contar(-static_cast<std::int64_t>(tiene));
  contar(nuevo, 1);
  return nuevo;
}

void* cambiar(void*, void* bloque, std::size_t bytes) {
  if (bytes > limites::kBloqueDeMupdf) {
    pidio_imposible = true;
    return nullptr;
  }
  const std::size_t tiene = malloc_usable_size(bloque);
  if (bytes > tiene && !trabajo::cabe(bytes - tiene)) return nullptr;
  if (bloque == nullptr || bytes < kCrecerDesde) return realojar(bloque, tiene, bytes);
  // A block that still holds the new size keeps its place, unless it would
  // then be less than half used: a shrink gives its room back.
  if (bytes <= tiene && bytes >= tiene / 2) return bloque;
  if (bytes <= tiene) return realojar(bloque, tiene, bytes);
  // Half as much again only where the unit has room for it.
  if (bytes + bytes / 2 - tiene <= trabajo::libre())
    if (void* mayor = realojar(bloque, tiene, bytes + bytes / 2)) return mayor;
  return realojar(bloque, tiene, bytes);
}

void soltar(void*, void* bloque) {
  if (bloque != nullptr) contar(bloque, -1);
  std::free(bloque);
}

}  // namespace

fz_alloc_context* asignador() {
  static fz_alloc_context a{nullptr, tomar, cambiar, soltar};
  return &a;
}

fz_context* silenciado(fz_context* c) {
  if (c == nullptr) throw std::bad_alloc();
  fz_set_warning_callback(c, callar, nullptr);
  fz_set_error_callback(c, callar, nullptr);
  return c;
}

fz_context* ctx() {
  if (prestado != nullptr) return prestado;
  thread_local ContextoDelHilo contexto;
  return contexto.c;
}

EnContexto::EnContexto(fz_context* c) : anterior_(std::exchange(prestado, c)) {}

EnContexto::~EnContexto() { prestado = anterior_; }

Fallo::Fallo(int codigo, const std::string& mensaje)
    : std::runtime_error(codigo == kSinPresupuesto
                             ? mensaje
                             : fmt::format("MuPDF error, code: {}, message: {}", codigo, mensaje)),
      codigo_(codigo),
      mensaje_(mensaje) {}

namespace {

// MuPDF's texts for what it found wrong in a document: its parser, object
// model, page tree, outline, fonts, images and filters, and the decoders it
// runs on a document's data (a JPEG 2000 header that cannot be read, a
// stream that inflates as a bomb, the errors libjpeg, zlib, jbig2dec and
// OpenJPEG report). "invalid argument" is left out: MuPDF says that of
// values a caller gave.
constexpr std::array<std::string_view, 43> kDelDocumento{{
    "not a dict",
    "not an array",
    "non-page object",
    "page tree",
    "cycle",
    "loop",
    "indirection",
    "out of range",
    "xref",
    "object",
    "cannot find",
    "cannot load",
    "cannot parse",
    "cannot read",
    "corrupt",
    "broken",
    "malformed",
    "invalid ",
    "unknown",
    "unsupported",
    "too large",
    "too wide",
    "too high",
    "too deep",
    "too many",
    "overflow",
    "premature",
    "truncated",
    "missing",
    "expected",
    "zero (or less)",
    "repair",
    "cannot decode",
    "cannot complete",
    "cannot unpack",
    "decode failed",
    "failed to read",
    "failed to decode",
    "bomb",
    "jpeg error",
    "zlib error",
    "jbig2dec error",
    // A page the document counted and its tree does not hold, as a damaged
    // encrypted file gives once it is repaired.
    "page not found",
}};

std::string minusculas(std::string_view texto) {
  std::string s(texto);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool del_documento(const Fallo& f) {
  if (f.codigo() == FZ_ERROR_SYNTAX || f.codigo() == FZ_ERROR_REPAIRED || f.codigo() == kSinPresupuesto)
    return true;
  if (f.codigo() != FZ_ERROR_GENERIC) return false;
  const std::string texto = minusculas(f.mensaje());
  if (texto.starts_with("invalid argument")) return false;
  return std::ranges::any_of(kDelDocumento,
                             [&](std::string_view t) { return texto.find(t) != std::string::npos; });
}

EngineError error_de(const Fallo& f) {
  if (f.codigo() == kDemasiadoGrande) return EngineError(EngineError::Tipo::ImagenGrande);
  if (f.codigo() == kDemasiadoLento) return EngineError(EngineError::Tipo::TiempoAgotado);
  return del_documento(f) ? EngineError::corrupt(f.what()) : EngineError::internal(f.what());
}

EngineError corrupt(const Fallo& f) {
  if (f.codigo() == kDemasiadoGrande) return EngineError(EngineError::Tipo::ImagenGrande);
  if (f.codigo() == kDemasiadoLento) return EngineError(EngineError::Tipo::TiempoAgotado);
  return EngineError::corrupt(f.what());
}

// A failure after the unit's memory or time, or the page's budget, ran out
// is theirs: MuPDF may have caught the first one and met another on its way
// out. A lack of memory for a block larger than any memory is the document's.
void lanzar_capturado(fz_context* c) {
  const int codigo = fz_caught(c);
  if (trabajo::agotado() || !trabajo::a_tiempo())
    throw Fallo(trabajo::por_tiempo() ? kDemasiadoLento : kDemasiadoGrande, trabajo::razon());
  if (codigo == FZ_ERROR_MEMORY && std::exchange(pidio_imposible, false))
    throw Fallo(kSinPresupuesto,
                fmt::format("el documento pide un bloque de más de {} GiB", limites::kBloqueDeMupdf >> 30));
  if ((codigo == FZ_ERROR_GENERIC || codigo == FZ_ERROR_ABORT) && presupuesto::agotado()) {
    const char* razon = presupuesto::razon();
    throw Fallo(kSinPresupuesto, razon != nullptr ? razon : fz_caught_message(c));
  }
  throw Fallo(codigo, fz_caught_message(c));
}

std::vector<std::uint8_t> copiar(fz_buffer* buffer) {
  unsigned char* datos = nullptr;
  std::size_t largo = llamar([&](fz_context* c) { return fz_buffer_storage(c, buffer, &datos); });
  return std::vector<std::uint8_t>(datos, datos + largo);
}

Documento abrir_pdf(const std::vector<std::uint8_t>& bytes) {
  Stream flujo(llamar([&](fz_context* c) { return fz_open_memory(c, bytes.data(), bytes.size()); }));
  return Documento(llamar([&](fz_context* c) { return pdf_open_document_with_stream(c, flujo.get()); }));
}

Res<Documento> abrir_con_contrasena(const std::vector<std::uint8_t>& bytes,
                                    const std::optional<std::string>& contrasena) {
  Documento documento;
  try {
    documento = abrir_pdf(bytes);
  } catch (const Fallo& f) {
    return fallo(corrupt(f));
  }
  try {
    // Asked once, before authenticating: asking again afterwards breaks the
    // encryption of every string MuPDF writes later.
    if (!llamar([&](fz_context* c) { return pdf_needs_password(c, documento.get()); })) return documento;
    if (!contrasena) return fallo(EngineError::Tipo::Locked);
    const int aceptada = llamar(
        [&](fz_context* c) { return pdf_authenticate_password(c, documento.get(), contrasena->c_str()); });
    if (aceptada == 0) return fallo(EngineError::Tipo::Locked);
  } catch (const Fallo& f) {
    return fallo(error_de(f));
  }
  return documento;
}

namespace {

// MuPDF's interpreter ends a run at its cookie's abort as at the end of the
// content, without a failure: what the device holds then is half drawn.
void a_tiempo_o_fallo() {
  if (!trabajo::a_tiempo() && trabajo::por_tiempo()) throw Fallo(kDemasiadoLento, trabajo::razon());
}

}  // namespace

void vaciar_almacen() {
  try {
    llamar([](fz_context* c) { fz_empty_store(c); });
  } catch (const Fallo&) {
  }
}

void correr_pagina(fz_page* pagina, fz_device* dispositivo) {
  llamar([&](fz_context* c) {
    fz_run_page(c, pagina, dispositivo, fz_identity, nullptr);
    fz_close_device(c, dispositivo);
  });
  a_tiempo_o_fallo();
}

void correr_contenido(fz_page* pagina, fz_device* dispositivo) {
  llamar([&](fz_context* c) {
    fz_run_page_contents(c, pagina, dispositivo, fz_identity, nullptr);
    fz_close_device(c, dispositivo);
  });
  a_tiempo_o_fallo();
}

}  // namespace qel_pdf_core::mupdf
