#include "pkcs11_cliente.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <ranges>
#include <string>
#include <utility>

#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_firma::pkcs11::cliente {

namespace {

// C_GetInterface of PKCS#11 3.0, which p11-kit's header does not declare.
// The 3.0 function list begins as the 2.40 one does, so the client reads it
// through the 2.40 layout.
struct Interfaz {
  CK_UTF8CHAR* nombre;
  void* funciones;
  CK_FLAGS flags;
};
using ObtenerInterfaz = CK_RV (*)(CK_UTF8CHAR*, CK_VERSION*, Interfaz**, CK_FLAGS);

struct NombreRv {
  CK_RV rv;
  const char* nombre;
};

#define QEL_RV(x) \
  NombreRv { x, #x }
constexpr std::array kNombres{
    QEL_RV(CKR_CANCEL),
    QEL_RV(CKR_HOST_MEMORY),
    QEL_RV(CKR_SLOT_ID_INVALID),
    QEL_RV(CKR_GENERAL_ERROR),
    QEL_RV(CKR_FUNCTION_FAILED),
    QEL_RV(CKR_ARGUMENTS_BAD),
    QEL_RV(CKR_CANT_LOCK),
    QEL_RV(CKR_ATTRIBUTE_SENSITIVE),
    QEL_RV(CKR_ATTRIBUTE_TYPE_INVALID),
    QEL_RV(CKR_DATA_INVALID),
    QEL_RV(CKR_DATA_LEN_RANGE),
    QEL_RV(CKR_DEVICE_ERROR),
    QEL_RV(CKR_DEVICE_MEMORY),
    QEL_RV(CKR_DEVICE_REMOVED),
    QEL_RV(CKR_FUNCTION_CANCELED),
    QEL_RV(CKR_FUNCTION_NOT_SUPPORTED),
    QEL_RV(CKR_KEY_HANDLE_INVALID),
    QEL_RV(CKR_KEY_TYPE_INCONSISTENT),
    QEL_RV(CKR_KEY_FUNCTION_NOT_PERMITTED),
    QEL_RV(CKR_MECHANISM_INVALID),
    QEL_RV(CKR_MECHANISM_PARAM_INVALID),
    QEL_RV(CKR_OBJECT_HANDLE_INVALID),
    QEL_RV(CKR_OPERATION_ACTIVE),
    QEL_RV(CKR_OPERATION_NOT_INITIALIZED),
    QEL_RV(CKR_PIN_INCORRECT),
    QEL_RV(CKR_PIN_INVALID),
    QEL_RV(CKR_PIN_LEN_RANGE),
    QEL_RV(CKR_PIN_EXPIRED),
    QEL_RV(CKR_PIN_LOCKED),
    QEL_RV(CKR_SESSION_CLOSED),
    QEL_RV(CKR_SESSION_COUNT),
    QEL_RV(CKR_SESSION_HANDLE_INVALID),
    QEL_RV(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    QEL_RV(CKR_TOKEN_NOT_PRESENT),
    QEL_RV(CKR_TOKEN_NOT_RECOGNIZED),
    QEL_RV(CKR_USER_ALREADY_LOGGED_IN),
    QEL_RV(CKR_USER_NOT_LOGGED_IN),
    QEL_RV(CKR_USER_PIN_NOT_INITIALIZED),
    QEL_RV(CKR_USER_TYPE_INVALID),
    QEL_RV(CKR_BUFFER_TOO_SMALL),
    QEL_RV(CKR_CRYPTOKI_NOT_INITIALIZED),
    QEL_RV(CKR_CRYPTOKI_ALREADY_INITIALIZED),
};
#undef QEL_RV

// The modules loaded so far, in load order. The list is never destroyed: its
// modules stay loaded until the process ends, and a signer may still hold
// one while static objects are torn down.
std::mutex g_cargadas;
std::vector<std::pair<std::string, ModuloPtr>>& cargadas() {
  static auto* lista = new std::vector<std::pair<std::string, ModuloPtr>>();
  return *lista;
}

std::vector<std::string_view> componentes(std::string_view ruta) {
  std::vector<std::string_view> salida;
  if (ruta.starts_with('/')) salida.emplace_back("/");
  for (const auto parte : std::views::split(ruta, '/')) {
    if (!parte.empty()) salida.emplace_back(parte.begin(), parte.end());
  }
  return salida;
}

bool es_archivo(const std::string& ruta) {
  struct stat st {};
  return stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A symbol the library defines itself. dlsym also searches the libraries it
// depends on, and p11-kit's library, which modules may link, exports the
// entry points of its own proxy module: taking those would talk to another
// module than the one the user chose.
void* propio(void* biblioteca, const char* nombre) {
  void* simbolo = dlsym(biblioteca, nombre);
  link_map* mapa = nullptr;
  Dl_info info{};
  if (simbolo == nullptr || dlinfo(biblioteca, RTLD_DI_LINKMAP, &mapa) != 0 || mapa == nullptr ||
      dladdr(simbolo, &info) == 0 || info.dli_fname == nullptr || mapa->l_name == nullptr)
    return nullptr;
  return std::string_view(info.dli_fname) == mapa->l_name ? simbolo : nullptr;
}

CK_FUNCTION_LIST* funciones_de(void* biblioteca) {
  if (auto obtener = reinterpret_cast<ObtenerInterfaz>(propio(biblioteca, "C_GetInterface"))) {
    static CK_UTF8CHAR nombre[] = "PKCS 11";
    Interfaz* interfaz = nullptr;
    if (obtener(nombre, nullptr, &interfaz, 0) == CKR_OK && interfaz != nullptr &&
        interfaz->funciones != nullptr)
      return static_cast<CK_FUNCTION_LIST*>(interfaz->funciones);
  }
  auto obtener = reinterpret_cast<CK_C_GetFunctionList>(propio(biblioteca, "C_GetFunctionList"));
  CK_FUNCTION_LIST* lista = nullptr;
  if (obtener == nullptr || obtener(&lista) != CKR_OK) return nullptr;
  return lista;
}

// The functions the client calls: a module without one of them is refused
// before anything calls through a null pointer.
const char* falta_en(const CK_FUNCTION_LIST& f) {
  const std::pair<bool, const char*> usadas[] = {
      {f.C_Initialize != nullptr, "C_Initialize"},
      {f.C_GetSlotList != nullptr, "C_GetSlotList"},
      {f.C_GetTokenInfo != nullptr, "C_GetTokenInfo"},
      {f.C_OpenSession != nullptr, "C_OpenSession"},
      {f.C_CloseSession != nullptr, "C_CloseSession"},
      {f.C_Login != nullptr, "C_Login"},
      {f.C_GetAttributeValue != nullptr, "C_GetAttributeValue"},
      {f.C_FindObjectsInit != nullptr, "C_FindObjectsInit"},
      {f.C_FindObjects != nullptr, "C_FindObjects"},
      {f.C_FindObjectsFinal != nullptr, "C_FindObjectsFinal"},
      {f.C_SignInit != nullptr, "C_SignInit"},
      {f.C_Sign != nullptr, "C_Sign"},
  };
  for (const auto& [esta, nombre] : usadas) {
    if (!esta) return nombre;
  }
  return nullptr;
}

// The loader's text, which names the module's path, with the path quoted
// short; the path itself when the loader said nothing.
std::string sin_ruta_entera(const char* texto, const std::string& ruta) {
  std::string salida = texto != nullptr ? texto : ruta;
  const std::string citada = qel_pdf_core::texto::citable(ruta);
  for (std::size_t i = salida.find(ruta); i != std::string::npos; i = salida.find(ruta, i + citada.size()))
    salida.replace(i, ruta.size(), citada);
  return qel_pdf_core::texto::citable(salida);
}

Res<ModuloPtr> cargar(const std::string& ruta) {
  void* biblioteca = dlopen(ruta.c_str(), RTLD_LOCAL | RTLD_LAZY);
  if (biblioteca == nullptr) {
    return fallo(ErrorFirma::dispositivo(
        fmt::format("no se pudo cargar la biblioteca: {}", sin_ruta_entera(dlerror(), ruta))));
  }
  CK_FUNCTION_LIST* f = funciones_de(biblioteca);
  const char* falta = f == nullptr ? "C_GetFunctionList" : falta_en(*f);
  if (falta != nullptr) {
    dlclose(biblioteca);
    return fallo(ErrorFirma::dispositivo(fmt::format("la biblioteca no ofrece {}", falta)));
  }
  CK_C_INITIALIZE_ARGS argumentos{};
  argumentos.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = f->C_Initialize(&argumentos);
  // Another part of the process may have initialised it first; it is ours
  // to use all the same. After any other answer the library stays loaded:
  // a module that failed half-way may have left threads running its code.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return fallo(error("C_Initialize", rv));
  return std::make_shared<const Modulo>(Modulo{f});
}

}  // namespace

ErrorFirma error(std::string_view funcion, CK_RV rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return ErrorFirma(ErrorFirma::Tipo::Pin);
    case CKR_PIN_LOCKED:
      return ErrorFirma(ErrorFirma::Tipo::PinBloqueado);
    default:
      break;
  }
  const auto it = std::ranges::find(kNombres, rv, &NombreRv::rv);
  if (it == kNombres.end()) return ErrorFirma::dispositivo(fmt::format("{}: {:#x}", funcion, rv));
  return ErrorFirma::dispositivo(fmt::format("{}: {} ({:#x})", funcion, it->nombre, rv));
}

Res<ModuloPtr> contexto(std::string_view ruta) {
  const std::string texto(ruta);
  if (!es_archivo(texto))
    return fallo(ErrorFirma::dispositivo(fmt::format("no existe {}", qel_pdf_core::texto::citable(ruta))));
  // Held across the search, the loading and the initialisation, so that two
  // threads never initialise one module twice.
  const std::lock_guard bloqueo(g_cargadas);
  const auto buscada = componentes(ruta);
  for (const auto& [cargada, modulo] : cargadas()) {
    if (componentes(cargada) == buscada) return modulo;
  }
  auto modulo = cargar(texto);
  if (modulo) cargadas().emplace_back(texto, *modulo);
  return modulo;
}

std::optional<std::string> etiqueta(const Modulo& m, CK_SLOT_ID ranura) {
  CK_TOKEN_INFO info{};
  if (m.f->C_GetTokenInfo(ranura, &info) != CKR_OK) return std::nullopt;
  return etiqueta(info);
}

std::string etiqueta(const CK_TOKEN_INFO& info) {
  // Blank-padded by the standard; some modules end it with NULs instead.
  const auto* inicio = reinterpret_cast<const char*>(info.label);
  const std::string_view crudo(inicio, std::find(inicio, inicio + sizeof info.label, '\0'));
  const std::string texto = qel_pdf_core::texto::sin_controles_bidi(qel_pdf_core::texto::reparar_utf8(crudo));
  return std::string(qel_pdf_core::texto::recortar(texto));
}

Res<Sesion> Sesion::abrir(ModuloPtr modulo, CK_SLOT_ID ranura) {
  CK_SESSION_HANDLE h = 0;
  const CK_RV rv = modulo->f->C_OpenSession(ranura, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
  if (rv != CKR_OK) return fallo(error("C_OpenSession", rv));
  return Sesion(std::move(modulo), h);
}

Sesion::~Sesion() {
  if (modulo_) modulo_->f->C_CloseSession(h_);
}

Sesion::Sesion(Sesion&& otra) noexcept : modulo_(std::move(otra.modulo_)), h_(otra.h_) {}

Res<void> Sesion::entrar(const Secreto& pin) {
  const CK_RV rv = modulo_->f->C_Login(h_, CKU_USER, const_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return fallo(error("C_Login", rv));
  return {};
}

Res<std::vector<CK_OBJECT_HANDLE>> Sesion::buscar(std::span<CK_ATTRIBUTE> plantilla, bool solo_el_primero) {
  const CK_FUNCTION_LIST& f = *modulo_->f;
  CK_RV rv = f.C_FindObjectsInit(h_, plantilla.data(), plantilla.size());
  if (rv != CKR_OK) return fallo(error("C_FindObjectsInit", rv));
  std::vector<CK_OBJECT_HANDLE> salida;
  std::array<CK_OBJECT_HANDLE, 10> lote{};
  for (;;) {
    CK_ULONG n = 0;
    rv = f.C_FindObjects(h_, lote.data(), lote.size(), &n);
    if (rv != CKR_OK || n == 0) break;
    salida.insert(salida.end(), lote.begin(),
                  lote.begin() + static_cast<std::ptrdiff_t>(std::min<CK_ULONG>(n, lote.size())));
    if (solo_el_primero || salida.size() > qel_pdf_core::limites::kObjetosPkcs11) break;
  }
  const CK_RV final = f.C_FindObjectsFinal(h_);
  if (rv != CKR_OK) return fallo(error("C_FindObjects", rv));
  if (final != CKR_OK) return fallo(error("C_FindObjectsFinal", final));
  if (salida.size() > qel_pdf_core::limites::kObjetosPkcs11)
    return fallo(ErrorFirma::dispositivo("C_FindObjects: la búsqueda no termina"));
  return salida;
}

Res<std::optional<Bytes>> Sesion::atributo(CK_OBJECT_HANDLE objeto, CK_ATTRIBUTE_TYPE tipo) {
  CK_ATTRIBUTE a{tipo, nullptr, 0};
  for (Bytes valor;;) {
    const CK_RV rv = modulo_->f->C_GetAttributeValue(h_, objeto, &a, 1);
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) return std::nullopt;
    if (rv != CKR_OK) return fallo(error("C_GetAttributeValue", rv));
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > qel_pdf_core::limites::kAtributoPkcs11)
      return std::nullopt;
    if (a.pValue != nullptr || a.ulValueLen == 0) {
      valor.resize(std::min<std::size_t>(a.ulValueLen, valor.size()));
      return valor;
    }
    valor.resize(a.ulValueLen);
    a.pValue = valor.data();
  }
}

Res<std::vector<Objeto>> Sesion::certs_de() {
  CK_OBJECT_CLASS clase = CKO_CERTIFICATE;
  std::array plantilla{CK_ATTRIBUTE{CKA_CLASS, &clase, sizeof clase}};
  auto objetos = buscar(plantilla, false);
  if (!objetos) return fallo(objetos.error());
  std::vector<Objeto> salida;
  for (const CK_OBJECT_HANDLE o : *objetos) {
    auto id = atributo(o, CKA_ID);
    if (!id) return fallo(id.error());
    auto valor = atributo(o, CKA_VALUE);
    if (!valor) return fallo(valor.error());
    if (*valor) salida.push_back({std::move(**valor), id->value_or(Bytes{})});
  }
  return salida;
}

Res<std::optional<CK_OBJECT_HANDLE>> Sesion::clave_privada(Vista id) {
  CK_OBJECT_CLASS clase = CKO_PRIVATE_KEY;
  std::array plantilla{CK_ATTRIBUTE{CKA_CLASS, &clase, sizeof clase},
                       CK_ATTRIBUTE{CKA_ID, const_cast<std::uint8_t*>(id.data()), id.size()}};
  auto objetos = buscar(plantilla, true);
  if (!objetos) return fallo(objetos.error());
  if (objetos->empty()) return std::nullopt;
  return objetos->front();
}

Res<Bytes> Sesion::firmar(CK_MECHANISM_TYPE mecanismo, CK_OBJECT_HANDLE clave, Vista datos, std::size_t largo,
                          const Secreto* pin_de_contexto) {
  const CK_FUNCTION_LIST& f = *modulo_->f;
  CK_MECHANISM m{mecanismo, nullptr, 0};
  CK_RV rv = f.C_SignInit(h_, &m, clave);
  if (rv != CKR_OK) return fallo(error("C_SignInit", rv));
  auto* entrada = const_cast<CK_BYTE*>(datos.data());
  Bytes firma(largo);
  CK_ULONG n = firma.size();
  if (pin_de_contexto != nullptr) {
    rv = f.C_Login(h_, CKU_CONTEXT_SPECIFIC, const_cast<CK_UTF8CHAR*>(pin_de_contexto->data()),
                   pin_de_contexto->size());
    if (rv != CKR_OK) {
      // A C_Sign that is not a length query ends the operation whatever it
      // answers; without it the session would stay busy with this one.
      f.C_Sign(h_, entrada, datos.size(), firma.data(), &n);
      return fallo(error("C_Login", rv));
    }
  }
  // One call into a buffer as long as the key allows: asking for the length
  // first misbehaves on some tokens after a context-specific login.
  rv = f.C_Sign(h_, entrada, datos.size(), firma.data(), &n);
  if (rv != CKR_OK) return fallo(error("C_Sign", rv));
  firma.resize(std::min<std::size_t>(n, firma.size()));
  return firma;
}

}  // namespace qel_pdf_firma::pkcs11::cliente
