// The user's NSS certificate database, opened read-only for one operation.
#pragma once

#include <memory>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"

struct NSSInitContextStr;

namespace qel_pdf_firma::nss {

// One NSS context on sql:$HOME/.pki/nssdb, shut down with the object. NSS
// counts contexts, so a listing and an open signer may hold one each.
class Contexto {
 public:
  // Null when the database does not exist (or is not a database); other
  // failures are `Dispositivo` with NSS's text.
  static Res<std::unique_ptr<Contexto>> abrir();
  ~Contexto();
  Contexto(const Contexto&) = delete;
  Contexto& operator=(const Contexto&) = delete;

 private:
  explicit Contexto(NSSInitContextStr* contexto) : contexto_(contexto) {}
  NSSInitContextStr* contexto_;
};

// What a signature's password prompt saw: NSS asks for the database's
// password through a callback that always declines (the page has no field
// for it) and records here that it was asked.
struct Pregunta {
  bool hecha = false;
};

// NSS's text for its latest error, or "error code N".
std::string texto_del_error();

// Every certificate of the user's database, DER; none on any failure.
std::vector<Bytes> certificados_de_la_base();

}  // namespace qel_pdf_firma::nss
