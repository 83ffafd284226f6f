#include "mupdf.hpp"

#include <fmt/format.h>

namespace qel_pdf_core::mupdf {

namespace {

void callar(void*, const char*) {}

struct ContextoDelHilo {
  fz_context* c = nullptr;
  ContextoDelHilo() {
    c = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (c == nullptr) throw std::bad_alloc();
    fz_set_warning_callback(c, callar, nullptr);
    fz_set_error_callback(c, callar, nullptr);
  }
  ~ContextoDelHilo() { fz_drop_context(c); }
};

thread_local fz_context* prestado = nullptr;

}  // namespace

fz_context* ctx() {
  if (prestado != nullptr) return prestado;
  thread_local ContextoDelHilo contexto;
  return contexto.c;
}

EnContexto::EnContexto(fz_context* c) : anterior_(std::exchange(prestado, c)) {}

EnContexto::~EnContexto() { prestado = anterior_; }

Fallo::Fallo(int codigo, const std::string& mensaje)
    : std::runtime_error(fmt::format("MuPDF error, code: {}, message: {}", codigo, mensaje)),
      codigo_(codigo) {}

void lanzar_capturado(fz_context* c) { throw Fallo(fz_caught(c), fz_caught_message(c)); }

std::vector<std::uint8_t> copiar(fz_buffer* buffer) {
  unsigned char* datos = nullptr;
  std::size_t largo = llamar([&](fz_context* c) { return fz_buffer_storage(c, buffer, &datos); });
  return std::vector<std::uint8_t>(datos, datos + largo);
}

Documento abrir_pdf(const std::vector<std::uint8_t>& bytes) {
  Stream flujo(llamar([&](fz_context* c) { return fz_open_memory(c, bytes.data(), bytes.size()); }));
  return Documento(llamar([&](fz_context* c) { return pdf_open_document_with_stream(c, flujo.get()); }));
}

}  // namespace qel_pdf_core::mupdf
