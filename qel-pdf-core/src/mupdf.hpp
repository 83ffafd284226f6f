// The boundary between the core and MuPDF. Every MuPDF call goes through
// `llamar`, which runs it inside fz_try and turns a MuPDF error into a
// `mupdf::Fallo` exception; functions that users can reach catch that at their
// edge and return an EngineError. MuPDF objects are held by `Ptr`, which drops
// them with the context that made them.
//
// Each thread that uses MuPDF gets a context of its own on first use, with
// MuPDF's printing of warnings and errors switched off. No MuPDF object crosses
// a thread. Document scripts are never enabled.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::mupdf {

// The calling thread's context.
fz_context* ctx();

// The allocator of every context the core makes: the C library's, except
// that a block of at least `kCrecerDesde` bytes that grows gets half as much
// again as asked. MuPDF grows some arrays one element at a time (the table of
// a document's objects, once for each object made), and copying the whole
// table at every step made 10,000 new annotations take minutes. Every block
// is counted against the calling thread's unit of work (trabajo.hpp), and
// none is given past it.
inline constexpr std::size_t kCrecerDesde = 64u << 10;
fz_alloc_context* asignador();

// `c` with MuPDF's printing of warnings and errors switched off, for every
// context the core makes; throws std::bad_alloc when `c` is null, which is how
// MuPDF reports that it could not make one.
fz_context* silenciado(fz_context* c);

// While it lives, `ctx()` answers `c` on this thread instead of the thread's
// own context: for threads that share one store of fonts and images through
// contexts cloned from a base made with locks.
class EnContexto {
 public:
  explicit EnContexto(fz_context* c);
  ~EnContexto();
  EnContexto(const EnContexto&) = delete;
  EnContexto& operator=(const EnContexto&) = delete;

 private:
  fz_context* anterior_;
};

// The code of a failure that is not MuPDF's: the page asked for more work
// than it may do (presupuesto.hpp, carga.hpp). It describes the document.
inline constexpr int kSinPresupuesto = 1000;
// The code of the failure of a unit of work that ran out of its memory or
// its time (trabajo.hpp): ImagenGrande, too large to draw.
inline constexpr int kDemasiadoGrande = 1001;
// The code of the failure of a unit of work past its deadline (trabajo.hpp):
// TiempoAgotado, takes too long to draw.
inline constexpr int kDemasiadoLento = 1002;

// A MuPDF error, carried as an exception from `llamar` to the nearest edge.
// Its text is MuPDF's code and message, or the message alone for
// `kSinPresupuesto`.
class Fallo : public std::runtime_error {
 public:
  Fallo(int codigo, const std::string& mensaje);
  int codigo() const { return codigo_; }
  // MuPDF's own text, without the code.
  const std::string& mensaje() const { return mensaje_; }

 private:
  int codigo_;
  std::string mensaje_;
};

[[noreturn]] void lanzar_capturado(fz_context* c);

// Runs `f(ctx)` inside fz_try. A MuPDF error leaves `f` through longjmp, so
// `f` may only call MuPDF and handle plain values: no object with a destructor
// may live in its frame.
template <class F>
auto llamar(F&& f) {
  fz_context* c = ctx();
  using R = std::invoke_result_t<F&, fz_context*>;
  if constexpr (std::is_void_v<R>) {
    fz_try(c) { f(c); }
    fz_catch(c) { lanzar_capturado(c); }
  } else {
    static_assert(std::is_trivially_copyable_v<R>, "MuPDF calls return plain values");
    R resultado{};
    fz_try(c) { resultado = f(c); }
    fz_catch(c) { lanzar_capturado(c); }
    return resultado;
  }
}

// Runs a lookup of the object tree, `f(ctx)`, with no try frame. MuPDF's
// lookups (getting, testing and measuring objects, resolving a reference)
// catch their own failures: an object that cannot be read is taken as null,
// and the only errors let through are those of progressive loading and of
// throw-on-repair, neither of which our contexts use. A try frame costs a
// setjmp, and the walks of a document's objects make millions of lookups.
template <class F>
auto leer(F&& f) {
  return f(ctx());
}

// The value of a MuPDF lookup, or `alternativa` when MuPDF fails: for the
// readers of the object tree, to which an unreadable entry is an absent one.
template <class F>
auto o_bien(F&& f, std::invoke_result_t<F&, fz_context*> alternativa) {
  try {
    return llamar(std::forward<F>(f));
  } catch (const Fallo&) {
    return alternativa;
  }
}

// Whether a MuPDF failure describes the document that was read (a damaged
// structure, an object of the wrong type, a loop, an absurd size) rather than
// a fault of ours. MuPDF reports most of both under one code, so its text
// tells them apart.
bool del_documento(const Fallo& f);

// The error of a MuPDF failure that has no more specific variant:
// `ImagenGrande` when its unit of work ran out (`kDemasiadoGrande`),
// `TiempoAgotado` past its deadline (`kDemasiadoLento`), `Corrupt`
// when it describes the document, `Internal` otherwise.
EngineError error_de(const Fallo& f);
// `Corrupt` whatever the failure says, where only the document can be at
// fault; still `ImagenGrande` for a unit that ran out.
EngineError corrupt(const Fallo& f);

// An owned MuPDF object, dropped with the context that made it.
template <class T, void (*Soltar)(fz_context*, T*)>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(T* p) : ctx_(ctx()), p_(p) {}
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  Ptr(Ptr&& o) noexcept : ctx_(o.ctx_), p_(std::exchange(o.p_, nullptr)) {}
  Ptr& operator=(Ptr&& o) noexcept {
    if (this != &o) {
      reset();
      ctx_ = o.ctx_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ptr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) Soltar(ctx_, std::exchange(p_, nullptr));
  }

 private:
  fz_context* ctx_ = nullptr;
  T* p_ = nullptr;
};

using Documento = Ptr<pdf_document, pdf_drop_document>;
using Pagina = Ptr<fz_page, fz_drop_page>;
using Pixmap = Ptr<fz_pixmap, fz_drop_pixmap>;
using Buffer = Ptr<fz_buffer, fz_drop_buffer>;
using Imagen = Ptr<fz_image, fz_drop_image>;
using Outline = Ptr<fz_outline, fz_drop_outline>;
using Stream = Ptr<fz_stream, fz_drop_stream>;
using TextoEstructurado = Ptr<fz_stext_page, fz_drop_stext_page>;
using Obj = Ptr<pdf_obj, pdf_drop_obj>;

// The bytes of a MuPDF buffer.
std::vector<std::uint8_t> copiar(fz_buffer* buffer);

// Runs what a page draws through a device and closes it, so that the device
// has seen the end of every group and clip it opened: the whole page, or only
// its own content (annotations left out).
void correr_pagina(fz_page* pagina, fz_device* dispositivo);
void correr_contenido(fz_page* pagina, fz_device* dispositivo);
// Drops what MuPDF's store holds that nothing uses: decoded images among it,
// one of which a run stopped midway may have left decoded only in part.
void vaciar_almacen();

// Opens PDF bytes as a document. The bytes must outlive the document.
Documento abrir_pdf(const std::vector<std::uint8_t>& bytes);

// `abrir_pdf`, then the password when the document needs one: a private copy
// of an open document's bytes. Corrupt when the bytes cannot be opened, Locked
// without a password or with a refused one.
Res<Documento> abrir_con_contrasena(const std::vector<std::uint8_t>& bytes,
                                    const std::optional<std::string>& contrasena);

}  // namespace qel_pdf_core::mupdf
