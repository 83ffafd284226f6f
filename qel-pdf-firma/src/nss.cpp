#include "nss.hpp"

#include <cert.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <pwd.h>
#include <secerr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace qel_pdf_firma::nss {

namespace {

// Contexts are opened and shut down one at a time: the last shutdown of the
// process's NSS must not race a first initialisation.
std::mutex g_inicio;

std::string carpeta_de_la_base() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.pki/nssdb";
}

bool es_carpeta(const std::string& ruta) {
  struct stat st {};
  return !ruta.empty() && stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files of an sql: database. Without them the folder holds no database
// yet; with them, a database NSS cannot open is a damaged one.
bool hay_base(const std::string& carpeta) {
  struct stat st {};
  return stat((carpeta + "/cert9.db").c_str(), &st) == 0 || stat((carpeta + "/key4.db").c_str(), &st) == 0;
}

// The page's flow has no place for the database's password.
char* declinar(PK11SlotInfo*, PRBool, void* arg) {
  if (arg != nullptr) static_cast<Pregunta*>(arg)->hecha = true;
  return nullptr;
}

}  // namespace

std::string texto_del_error() {
  const PRErrorCode codigo = PR_GetError();
  const char* texto = PR_ErrorToString(codigo, PR_LANGUAGE_I_DEFAULT);
  if (texto != nullptr && *texto != '\0') return texto;
  return "error code " + std::to_string(codigo);
}

Res<std::unique_ptr<Contexto>> Contexto::abrir() {
  const std::string carpeta = carpeta_de_la_base();
  if (!es_carpeta(carpeta)) return nullptr;
  const std::lock_guard bloqueo(g_inicio);
  // Read-only; without the user's module list (pkcs11.txt), so no token
  // module the user added to their browser is loaded into this process;
  // without the built-in roots, since trust is the system store's.
  NSSInitContext* c = NSS_InitContext(("sql:" + carpeta).c_str(), "", "", "", nullptr,
                                      NSS_INIT_READONLY | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT);
  if (c == nullptr) {
    const std::string texto = texto_del_error();
    if (PR_GetError() != SEC_ERROR_BAD_DATABASE) return fallo(ErrorFirma::dispositivo(texto));
    if (!hay_base(carpeta)) return nullptr;
    return fallo(
        ErrorFirma::dispositivo("la base de certificados NSS está dañada (" + carpeta + "): " + texto));
  }
  PK11_SetPasswordFunc(declinar);
  return std::unique_ptr<Contexto>(new Contexto(c));
}

Contexto::~Contexto() {
  const std::lock_guard bloqueo(g_inicio);
  NSS_ShutdownContext(contexto_);
}

std::vector<Bytes> certificados_de_la_base() {
  std::vector<Bytes> salida;
  auto contexto = Contexto::abrir();
  if (!contexto || !*contexto) return salida;
  CERTCertList* lista = PK11_ListCerts(PK11CertListAll, nullptr);
  if (lista == nullptr) return salida;
  for (CERTCertListNode* n = CERT_LIST_HEAD(lista); !CERT_LIST_END(n, lista); n = CERT_LIST_NEXT(n)) {
    const SECItem& der = n->cert->derCert;
    salida.emplace_back(der.data, der.data + der.len);
  }
  CERT_DestroyCertList(lista);
  return salida;
}

}  // namespace qel_pdf_firma::nss
