// Passwords, PINs, private-key bytes and the intermediate values of nonce
// derivation live in a `Secreto`: a buffer whose size is fixed when it is made
// (it never grows, so no copy is ever left behind in freed memory) and whose
// bytes are overwritten with zeros when it is destroyed. A `std::string` or a
// growing vector would scatter such copies and free them unwiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qel_pdf_firma/bytes.hpp"

namespace qel_pdf_firma {

class Secreto {
 public:
  Secreto() = default;
  // `largo` zero bytes.
  explicit Secreto(std::size_t largo);
  // A copy of `datos`.
  explicit Secreto(Vista datos);
  static Secreto de_texto(std::string_view texto) { return Secreto(qel_pdf_firma::vista(texto)); }

  ~Secreto();
  Secreto(Secreto&& otro) noexcept;
  Secreto& operator=(Secreto&& otro) noexcept;
  Secreto(const Secreto&) = delete;
  Secreto& operator=(const Secreto&) = delete;

  std::uint8_t* data() { return datos_; }
  const std::uint8_t* data() const { return datos_; }
  std::size_t size() const { return largo_; }
  bool empty() const { return largo_ == 0; }
  std::span<std::uint8_t> bytes() { return {datos_, largo_}; }
  Vista vista() const { return {datos_, largo_}; }
  // The bytes followed by a NUL that is always there (C interfaces take
  // passwords as C strings); valid while the object lives.
  const char* c_str() const;

  // Tests only: how many secrets are alive in the process, and a function
  // called with each buffer right after it was wiped and before its memory is
  // released, so that a test can see every secret end as zeros.
  static std::size_t vivos();
  using Observador = void (*)(Vista borrado);
  static void observar(Observador observador);

 private:
  void borrar();

  std::uint8_t* datos_ = nullptr;  // largo_ + 1 bytes, the last one NUL
  std::size_t largo_ = 0;
};

}  // namespace qel_pdf_firma
