// Signing with keys that never leave a smart card or USB token, through the
// token maker's PKCS#11 module, loaded from its path. A module is loaded and
// initialised once per process and stays loaded (it is never finalised: other
// parts of the process may be using it); sessions and logins last one
// operation or one signer.
//
// The process never logs out of a token: a login belongs to the whole
// application on that token, shared by all its sessions, so a logout would end
// the login of a signer open on the same slot. It ends when the application's
// last session on the token closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"

namespace qel_pdf_firma::pkcs11 {

// A slot holding an initialised token.
struct Token {
  std::uint64_t ranura = 0;
  std::string nombre;  // the label, white space trimmed

  // {"ranura": ..., "nombre": ...}
  nlohmann::ordered_json a_json() const;
  bool operator==(const Token&) const = default;
};

// A certificate of a token that may sign documents and has its private key there.
struct CertToken {
  std::uint64_t ranura = 0;
  std::string token;  // the token's label, empty when unreadable
  std::string id;     // hex of CKA_ID
  firmante::InfoCertificado info;

  // {"ranura": ..., "token": ..., "id": ..., "info": {...}}
  nlohmann::ordered_json a_json() const;
};

// Where modules are usually found: fixed paths, and p11-kit's module
// configuration folders, whose "module:" lines name modules by path or by
// file name in `carpeta_modulos`.
struct Lugares {
  std::vector<std::filesystem::path> fijos;
  std::vector<std::filesystem::path> configuraciones;
  std::filesystem::path carpeta_modulos;
};

// This system's: OpenSC's module in the multiarch library folder and its
// pkcs11/ folder, Yubico's libykcs11.so.2, and the modules p11-kit's
// configuration lists (system, then the user's), except p11-kit's own trust
// module, which holds no keys.
Lugares lugares_habituales();

// The modules of `lugares` that exist as regular files (links followed), in
// order, each file once.
std::vector<std::string> bibliotecas_en(const Lugares& lugares);

// bibliotecas_en(lugares_habituales()). Never fails.
std::vector<std::string> bibliotecas_habituales();

Res<std::vector<Token>> tokens(std::string_view modulo);

// The token's signing certificates, after a login with `pin`.
Res<std::vector<CertToken>> certificados(std::string_view modulo, std::uint64_t ranura, std::string_view pin);

// The signer over the private key whose CKA_ID is `id` (as `certificados`
// gives it). It keeps its session logged in and a copy of the PIN, for keys
// that ask for it again before every signature; both end with it.
class TokenPkcs11 final : public firmante::Firmante {
 public:
  static Res<std::unique_ptr<TokenPkcs11>> abrir(std::string_view modulo, std::uint64_t ranura,
                                                 std::string_view id, std::string_view pin);

  ~TokenPkcs11() override;
  TokenPkcs11(const TokenPkcs11&) = delete;
  TokenPkcs11& operator=(const TokenPkcs11&) = delete;

  Vista certificado() const override { return certificado_; }
  std::span<const Bytes> cadena() const override { return cadena_; }
  firmante::AlgoritmoClave algoritmo() const override { return algoritmo_; }
  Res<Bytes> firmar_resumen(Vista resumen) override;

  struct Sesion;  // the logged-in session, the key and the PIN

 private:
  TokenPkcs11(std::unique_ptr<Sesion> sesion, Bytes certificado, std::vector<Bytes> cadena,
              firmante::AlgoritmoClave algoritmo);

  std::unique_ptr<Sesion> sesion_;
  Bytes certificado_;
  std::vector<Bytes> cadena_;
  firmante::AlgoritmoClave algoritmo_;
};

}  // namespace qel_pdf_firma::pkcs11
