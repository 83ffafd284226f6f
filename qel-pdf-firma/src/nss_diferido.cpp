// NSS, loaded the first time it is used. Only signing with an identity of
// the user's NSS database needs it, and loading NSS and NSPR at start would
// cost every session that never signs; so the library links these
// definitions of the NSS and NSPR functions it calls instead of NSS itself,
// and the first call loads NSS (and NSPR with it). Should NSS be missing,
// NSS_InitContext answers null, as it does for a database it cannot open;
// nothing past it is reached.
#include <cert.h>
#include <dlfcn.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>

#include <type_traits>

namespace {

// NSS's library, which brings NSPR's.
constexpr const char* kBiblioteca = "libnss3.so";

void* biblioteca() {
  static void* const cargada = dlopen(kBiblioteca, RTLD_NOW | RTLD_LOCAL);
  return cargada;
}

// Calls the library's function `nombre`, of the same type as `Propia`, the
// definition below that stands for it.
template <auto Propia, class... A>
auto llamar(const char* nombre, A... args) {
  using F = decltype(Propia);
  static const F real = biblioteca() != nullptr ? reinterpret_cast<F>(dlsym(biblioteca(), nombre)) : nullptr;
  using R = std::invoke_result_t<F, A...>;
  if (real == nullptr) return R();
  return real(args...);
}

}  // namespace

extern "C" {

NSSInitContext* NSS_InitContext(const char* carpeta, const char* certificados, const char* claves,
                                const char* modulos, NSSInitParameters* parametros, PRUint32 opciones) {
  return llamar<&NSS_InitContext>("NSS_InitContext", carpeta, certificados, claves, modulos, parametros,
                                  opciones);
}

SECStatus NSS_ShutdownContext(NSSInitContext* contexto) {
  return llamar<&NSS_ShutdownContext>("NSS_ShutdownContext", contexto);
}

void PK11_SetPasswordFunc(PK11PasswordFunc funcion) {
  llamar<&PK11_SetPasswordFunc>("PK11_SetPasswordFunc", funcion);
}

CERTCertList* PK11_ListCerts(PK11CertListType tipo, void* arg) {
  return llamar<&PK11_ListCerts>("PK11_ListCerts", tipo, arg);
}

void CERT_DestroyCertList(CERTCertList* lista) {
  llamar<&CERT_DestroyCertList>("CERT_DestroyCertList", lista);
}

CERTCertificate* CERT_DupCertificate(CERTCertificate* certificado) {
  return llamar<&CERT_DupCertificate>("CERT_DupCertificate", certificado);
}

void CERT_DestroyCertificate(CERTCertificate* certificado) {
  llamar<&CERT_DestroyCertificate>("CERT_DestroyCertificate", certificado);
}

PK11SlotInfo* PK11_GetInternalKeySlot() {
  return llamar<&PK11_GetInternalKeySlot>("PK11_GetInternalKeySlot");
}

void PK11_FreeSlot(PK11SlotInfo* ranura) { llamar<&PK11_FreeSlot>("PK11_FreeSlot", ranura); }

PRBool PK11_NeedLogin(PK11SlotInfo* ranura) { return llamar<&PK11_NeedLogin>("PK11_NeedLogin", ranura); }

PRBool PK11_IsLoggedIn(PK11SlotInfo* ranura, void* arg) {
  return llamar<&PK11_IsLoggedIn>("PK11_IsLoggedIn", ranura, arg);
}

SECKEYPrivateKey* PK11_FindKeyByAnyCert(CERTCertificate* certificado, void* arg) {
  return llamar<&PK11_FindKeyByAnyCert>("PK11_FindKeyByAnyCert", certificado, arg);
}

int PK11_SignatureLen(SECKEYPrivateKey* clave) {
  return llamar<&PK11_SignatureLen>("PK11_SignatureLen", clave);
}

SECStatus PK11_Sign(SECKEYPrivateKey* clave, SECItem* firma, const SECItem* resumen) {
  return llamar<&PK11_Sign>("PK11_Sign", clave, firma, resumen);
}

void SECKEY_DestroyPrivateKey(SECKEYPrivateKey* clave) {
  llamar<&SECKEY_DestroyPrivateKey>("SECKEY_DestroyPrivateKey", clave);
}

PRErrorCode PR_GetError() { return llamar<&PR_GetError>("PR_GetError"); }

const char* PR_ErrorToString(PRErrorCode codigo, PRLanguageCode idioma) {
  return llamar<&PR_ErrorToString>("PR_ErrorToString", codigo, idioma);
}

}  // extern "C"
