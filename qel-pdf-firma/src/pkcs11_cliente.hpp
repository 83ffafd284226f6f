// The PKCS#11 client under the token signer: modules loaded once per process,
// sessions that close themselves, object searches and attributes, and the
// mapping of return values to `ErrorFirma`.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/secreto.hpp"

namespace qel_pdf_firma::pkcs11::cliente {

// A module loaded and initialised; never finalised nor unloaded.
struct Modulo {
  CK_FUNCTION_LIST* f = nullptr;
};
using ModuloPtr = std::shared_ptr<const Modulo>;

// A PKCS#11 function that answered `rv`: `Pin`, `PinBloqueado`, or
// `Dispositivo` naming the function and the value ("C_Sign: CKR_DEVICE_ERROR (0x30)").
ErrorFirma error(std::string_view funcion, CK_RV rv);

// The module at `ruta`, loaded and initialised by the first call for that
// path in the process. Paths are the same when their components are: "a//b"
// is "a/b"; links and relative paths are not resolved.
Res<ModuloPtr> contexto(std::string_view ruta);

// The token's label without its padding, or nothing when it cannot be read.
std::optional<std::string> etiqueta(const Modulo& m, CK_SLOT_ID ranura);
std::string etiqueta(const CK_TOKEN_INFO& info);

// A certificate object: CKA_VALUE and CKA_ID (empty when it has none).
struct Objeto {
  Bytes valor;
  Bytes id;
};

// A read-only session, closed (never logged out) with the object.
class Sesion {
 public:
  static Res<Sesion> abrir(ModuloPtr modulo, CK_SLOT_ID ranura);
  ~Sesion();
  Sesion(Sesion&& otra) noexcept;
  Sesion& operator=(Sesion&&) = delete;
  Sesion(const Sesion&) = delete;
  Sesion& operator=(const Sesion&) = delete;

  // Login as the user; a token on which the application is already logged in
  // (CKR_USER_ALREADY_LOGGED_IN) is taken as it is.
  Res<void> entrar(const Secreto& pin);

  // The certificate objects with a readable value, in the order the token gives.
  Res<std::vector<Objeto>> certs_de();

  // The first private key whose CKA_ID is `id`.
  Res<std::optional<CK_OBJECT_HANDLE>> clave_privada(Vista id);

  // An attribute's value; nothing when the object does not have it or will
  // not show it.
  Res<std::optional<Bytes>> atributo(CK_OBJECT_HANDLE objeto, CK_ATTRIBUTE_TYPE tipo);

  // One signature with `mecanismo` into a buffer of `largo` bytes. With a PIN,
  // the key asks for it before each signature: the login comes after
  // C_SignInit, where PKCS#11 expects it.
  Res<Bytes> firmar(CK_MECHANISM_TYPE mecanismo, CK_OBJECT_HANDLE clave, Vista datos, std::size_t largo,
                    const Secreto* pin_de_contexto);

 private:
  Sesion(ModuloPtr modulo, CK_SESSION_HANDLE h) : modulo_(std::move(modulo)), h_(h) {}
  Res<std::vector<CK_OBJECT_HANDLE>> buscar(std::span<CK_ATTRIBUTE> plantilla, bool solo_el_primero);

  ModuloPtr modulo_;
  CK_SESSION_HANDLE h_;
};

}  // namespace qel_pdf_firma::pkcs11::cliente
