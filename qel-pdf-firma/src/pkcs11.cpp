/*
 * Finds PKCS#11 modules, lists the initialised tokens behind them, and opens one token key as a
 * signer. Candidates come from fixed library paths and from the "module:" lines of p11-kit
 * configuration folders; duplicates and missing files are dropped. `certificados` lists only
 * certificates that can sign and have a private key with the same CKA_ID. `TokenPkcs11::abrir`
 * logs in, picks the certificate by its hex id, and finds the key. It builds the chain from the
 * token's certificates and then the system's. It keeps the session, PIN, key handle and signature
 * length, which `firmar_resumen` uses for each signature.
 */
#include "qel_pdf_firma/pkcs11.hpp"

#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "openssl.hpp"
#include "pkcs11_cliente.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_firma/plataforma.hpp"
#include "qel_pdf_firma/secreto.hpp"

namespace qel_pdf_firma::pkcs11 {

namespace fs = std::filesystem;
using firmante::AlgoritmoClave;

namespace {

// The "module:" line of a p11-kit module file, or nothing.
std::optional<std::string> modulo_de(const fs::path& archivo) {
  // Only the first "module:" line counts, trimmed; a file that cannot be read yields nothing.
  std::ifstream entrada(archivo);
  for (std::string linea; std::getline(entrada, linea);) {
    const std::string_view texto = qel_pdf_core::texto::recortar(linea);
    if (!texto.starts_with("module:")) continue;
    // 7 is the length of "module:".
    return std::string(qel_pdf_core::texto::recortar(texto.substr(7)));
  }
  return std::nullopt;
}

// The modules named by the *.module files of a p11-kit configuration folder,
// in file-name order.
std::vector<fs::path> modulos_de_configuracion(const fs::path& carpeta, const fs::path& carpeta_modulos) {
  std::vector<fs::path> archivos;
  std::error_code ec;
  // A folder that is missing or unreadable sets `ec` and contributes no files.
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    if (e.path().extension() == ".module") archivos.push_back(e.path());
  }
  std::ranges::sort(archivos);
  std::vector<fs::path> salida;
  for (const fs::path& archivo : archivos) {
    const auto modulo = modulo_de(archivo);
    if (!modulo || modulo->empty()) continue;
    // Relative module names are resolved against the modules folder.
    const fs::path ruta = fs::path(*modulo).is_absolute() ? fs::path(*modulo) : carpeta_modulos / *modulo;
    // p11-kit's trust module serves the system's CA list, not keys.
    if (ruta.filename() == "p11-kit-trust.so") continue;
    salida.push_back(ruta);
  }
  return salida;
}

// The size of a signature by the certificate's key: the modulus for RSA, at
// least r and s side by side for EC.
std::size_t largo_de_firma(Vista certificado) {
  // `EVP_PKEY_get_size` gives the largest signature for the key, for example 256 for RSA-2048. It
  // gives 0 when the certificate or key cannot be read.
  auto x = ossl::certificado(certificado);
  const EVP_PKEY* clave = x ? X509_get0_pubkey(x->get()) : nullptr;
  return clave != nullptr ? static_cast<std::size_t>(std::max(EVP_PKEY_get_size(clave), 0)) : 0;
}

}  // namespace

nlohmann::ordered_json Token::a_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ranura"] = ranura;
  j["nombre"] = nombre;
  return j;
}

nlohmann::ordered_json CertToken::a_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ranura"] = ranura;
  j["token"] = token;
  j["id"] = id;
  j["info"] = info.a_json();
  return j;
}

// The user's folder comes from `XDG_CONFIG_HOME`, or else from `HOME`. A value that is not an
// absolute path is ignored.
Lugares lugares_habituales() {
  const fs::path bibliotecas = fs::path("/usr/lib") / QEL_MULTIARCH;
  Lugares l;
  l.fijos = {bibliotecas / "opensc-pkcs11.so", bibliotecas / "pkcs11" / "opensc-pkcs11.so",
             bibliotecas / "libykcs11.so.2"};
  l.configuraciones = {QEL_P11_CONFIGURACION, "/etc/pkcs11/modules"};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/') {
    l.configuraciones.push_back(fs::path(config) / "pkcs11" / "modules");
  } else if (home != nullptr && home[0] == '/') {
    l.configuraciones.push_back(fs::path(home) / ".config" / "pkcs11" / "modules");
  }
  l.carpeta_modulos = QEL_P11_MODULOS;
  return l;
}

// Fixed paths come first, then each configuration folder in order. Anything that is not a regular
// file is skipped, and later paths resolving to an already seen file are dropped.
std::vector<std::string> bibliotecas_en(const Lugares& lugares) {
  std::vector<fs::path> candidatas = lugares.fijos;
  for (const fs::path& carpeta : lugares.configuraciones) {
    std::ranges::move(modulos_de_configuracion(carpeta, lugares.carpeta_modulos),
                      std::back_inserter(candidatas));
  }
  std::vector<std::string> salida;
  std::set<fs::path> vistas;
  for (const fs::path& ruta : candidatas) {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec)) continue;
    // OpenSC's module is linked from pkcs11/ as well: one file, listed once.
    if (!vistas.insert(fs::canonical(ruta, ec)).second) continue;
    salida.push_back(ruta.string());
  }
  return salida;
}

std::vector<std::string> bibliotecas_habituales() { return bibliotecas_en(lugares_habituales()); }

// Only slots with a token present are asked for, and only initialised tokens are listed.
Res<std::vector<Token>> tokens(std::string_view modulo) {
  auto m = cliente::contexto(modulo);
  if (!m) return fallo(m.error());
  const CK_FUNCTION_LIST& f = *(*m)->f;
  std::vector<CK_SLOT_ID> ranuras;
  CK_RV rv = CKR_BUFFER_TOO_SMALL;
  // A token plugged in between the two calls makes the list longer.
  for (int intento = 0; intento < 3 && rv == CKR_BUFFER_TOO_SMALL; ++intento) {
    CK_ULONG n = 0;
    rv = f.C_GetSlotList(CK_TRUE, nullptr, &n);
    if (rv != CKR_OK) break;
    ranuras.resize(n);
    rv = f.C_GetSlotList(CK_TRUE, ranuras.data(), &n);
    ranuras.resize(std::min<std::size_t>(n, ranuras.size()));
  }
  if (rv != CKR_OK) return fallo(cliente::error("C_GetSlotList", rv));
  std::vector<Token> salida;
  for (const CK_SLOT_ID ranura : ranuras) {
    CK_TOKEN_INFO info{};
    if (f.C_GetTokenInfo(ranura, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED)) continue;
    salida.push_back({ranura, cliente::etiqueta(info)});
  }
  return salida;
}

// Logs in with the PIN and keeps certificates that have a non-empty id, can be parsed, allow
// signing, and use a supported algorithm. A certificate with no matching private key is skipped,
// but an error while looking for one fails the whole listing.
Res<std::vector<CertToken>> certificados(std::string_view modulo, std::uint64_t ranura,
                                         std::string_view pin) {
  auto m = cliente::contexto(modulo);
  if (!m) return fallo(m.error());
  // The token's name is empty when its label cannot be read.
  const std::string nombre = cliente::etiqueta(**m, ranura).value_or("");
  auto sesion = cliente::Sesion::abrir(*m, ranura);
  if (!sesion) return fallo(sesion.error());
  if (auto r = sesion->entrar(Secreto::de_texto(pin)); !r) return fallo(r.error());
  auto objetos = sesion->certs_de();
  if (!objetos) return fallo(objetos.error());
  std::vector<CertToken> salida;
  for (const cliente::Objeto& o : *objetos) {
    auto info = firmante::info_certificado(o.valor);
    if (!info || o.id.empty() || !info->uso_firma || !firmante::algoritmo_de(o.valor)) continue;
    auto clave = sesion->clave_privada(o.id);
    if (!clave) return fallo(clave.error());
    if (!*clave) continue;
    salida.push_back({ranura, nombre, firmante::hex(o.id), std::move(*info)});
  }
  return salida;
}

// The PIN stays here so each signature can log in again when the key demands it; `largo_firma`
// sizes the buffer for `C_Sign`.
struct TokenPkcs11::Sesion {
  cliente::Sesion sesion;
  Secreto pin;
  CK_OBJECT_HANDLE clave = 0;
  bool siempre_autenticar = false;
  std::size_t largo_firma = 0;
};

Res<std::unique_ptr<TokenPkcs11>> TokenPkcs11::abrir(std::string_view modulo, std::uint64_t ranura,
                                                     std::string_view id, std::string_view pin) {
  auto m = cliente::contexto(modulo);
  if (!m) return fallo(m.error());
  auto abierta = cliente::Sesion::abrir(*m, ranura);
  if (!abierta) return fallo(abierta.error());
  auto s = std::make_unique<Sesion>(Sesion{std::move(*abierta), Secreto::de_texto(pin)});
  if (auto r = s->sesion.entrar(s->pin); !r) return fallo(r.error());
  auto objetos = s->sesion.certs_de();
  if (!objetos) return fallo(objetos.error());
  const auto elegido = std::ranges::find_if(
      *objetos, [&](const cliente::Objeto& o) { return !o.id.empty() && firmante::hex(o.id) == id; });
  // The first certificate whose hex CKA_ID equals `id` is chosen; no match, or no private key with
  // that id, gives `SinClave`.
  if (elegido == objetos->end()) return fallo(ErrorFirma(ErrorFirma::Tipo::SinClave));
  auto clave = s->sesion.clave_privada(elegido->id);
  if (!clave) return fallo(clave.error());
  if (!*clave) return fallo(ErrorFirma(ErrorFirma::Tipo::SinClave));
  s->clave = **clave;
  const auto siempre = s->sesion.atributo(s->clave, CKA_ALWAYS_AUTHENTICATE);
  // True only when the attribute was read, is present and non-empty, and its first byte is not
  // `CK_FALSE`; a failed read counts as false.
  s->siempre_autenticar = siempre && *siempre && !(*siempre)->empty() && (**siempre)[0] != CK_FALSE;
  Bytes certificado = elegido->valor;
  // The token's own CA certificates first, so they win over the system's.
  std::vector<Bytes> reserva;
  // Every certificate on the token, the chosen one included, is offered to `ordenar_cadena`.
  for (cliente::Objeto& o : *objetos) reserva.push_back(std::move(o.valor));
  std::ranges::move(plataforma::cadena_conocida(certificado), std::back_inserter(reserva));
  auto cadena = firmante::ordenar_cadena(certificado, reserva);
  auto algoritmo = firmante::algoritmo_de(certificado);
  if (!algoritmo) return fallo(algoritmo.error());
  s->largo_firma = largo_de_firma(certificado);
  return std::unique_ptr<TokenPkcs11>(
      new TokenPkcs11(std::move(s), std::move(certificado), std::move(cadena), *algoritmo));
}

TokenPkcs11::TokenPkcs11(std::unique_ptr<Sesion> sesion, Bytes certificado, std::vector<Bytes> cadena,
                         AlgoritmoClave algoritmo)
    : sesion_(std::move(sesion)),
      certificado_(std::move(certificado)),
      cadena_(std::move(cadena)),
      algoritmo_(algoritmo) {}

TokenPkcs11::~TokenPkcs11() = default;

// Expects a SHA-256 digest.
Res<Bytes> TokenPkcs11::firmar_resumen(Vista resumen) {
  // RSA: the token adds the PKCS#1 v1.5 block to the DigestInfo. ECDSA: it
  // signs the digest and gives r and s side by side.
  const bool rsa = algoritmo_ == AlgoritmoClave::Rsa;
  const Bytes datos = rsa ? firmante::digest_info_sha256(resumen) : Bytes(resumen.begin(), resumen.end());
  auto firma =
      sesion_->sesion.firmar(rsa ? CKM_RSA_PKCS : CKM_ECDSA, sesion_->clave, datos, sesion_->largo_firma,
                             sesion_->siempre_autenticar ? &sesion_->pin : nullptr);
  // An RSA result, or any failure, is returned unchanged; an ECDSA result is turned into DER.
  if (!firma || rsa) return firma;
  return firmante::ecdsa_crudo_a_der(*firma);
}

}  // namespace qel_pdf_firma::pkcs11
