#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "nss.hpp"
#include "openssl.hpp"
#include "qel_pdf_firma/plataforma.hpp"

namespace qel_pdf_firma::plataforma {

namespace {

struct Borrar {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

using Pila = std::unique_ptr<STACK_OF(X509), Borrar>;

// The certificates among `ders` that decode, as a stack; those that do not
// are dropped.
Pila pila_de(std::span<const Bytes> ders) {
  Pila pila(sk_X509_new_null());
  if (!pila) return pila;
  for (const Bytes& der : ders) {
    auto x = ossl::certificado(der);
    if (x && sk_X509_push(pila.get(), x->get()) > 0) x->release();
  }
  return pila;
}

// One evaluation with OpenSSL over a store already loaded: the other
// certificates are untrusted intermediates. Nothing is ever fetched.
// Anchors need not be self-signed (a partial chain ending at any trusted
// certificate is accepted), as with anchors the user names.
struct Evaluacion {
  std::unique_ptr<X509_STORE_CTX, Borrar> ctx;
  ossl::X509Ptr hoja;
  Pila intermedios;

  bool preparar(X509_STORE* almacen, Vista certificado, std::span<const Bytes> no_fiables, const Pila& base,
                std::optional<std::int64_t> hora) {
    auto x = ossl::certificado(certificado);
    if (!x || almacen == nullptr) return false;
    hoja = std::move(*x);
    ctx.reset(X509_STORE_CTX_new());
    intermedios = pila_de(no_fiables);
    if (!ctx || !intermedios) return false;
    for (int i = 0; base && i < sk_X509_num(base.get()); ++i) {
      X509* c = sk_X509_value(base.get(), i);
      if (X509_up_ref(c) != 1) return false;
      if (sk_X509_push(intermedios.get(), c) <= 0) {
        X509_free(c);
        return false;
      }
    }
    if (!X509_STORE_CTX_init(ctx.get(), almacen, hoja.get(), intermedios.get())) return false;
    X509_VERIFY_PARAM* parametros = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_flags(parametros, X509_V_FLAG_PARTIAL_CHAIN);
    if (hora) X509_VERIFY_PARAM_set_time(parametros, static_cast<time_t>(*hora));
    return true;
  }
};

// The usual reasons a chain is refused, by a word of the page's closed
// list; any other is left unnamed rather than told in OpenSSL's English.
std::string motivo_de(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "autofirmado";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "raiz_desconocida";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "emisor_desconocido";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "vencido";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "aun_no_valido";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return "firma_cadena";
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      return "cadena_invalida";
    default:
      return {};
  }
}

}  // namespace

nlohmann::ordered_json Confianza::a_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  switch (estado) {
    case Estado::Confiable:
      j["estado"] = "confiable";
      break;
    case Estado::NoConfiable:
      j["estado"] = "no_confiable";
      if (!motivo.empty()) j["motivo"] = motivo;
      break;
    case Estado::NoComprobada:
      j["estado"] = "no_comprobada";
      break;
  }
  return j;
}

// The system's store (SSL_CERT_FILE and SSL_CERT_DIR override it) with the
// anchors added, and the user's database as intermediates: loading both is
// most of what an evaluation costs, so it is done once.
struct Confianzas::Estado {
  std::vector<Bytes> anclas;
  bool cargado = false;
  std::unique_ptr<X509_STORE, Borrar> almacen;
  Pila base;

  X509_STORE* cargar() {
    if (cargado) return almacen.get();
    cargado = true;
    almacen.reset(X509_STORE_new());
    if (!almacen || !X509_STORE_set_default_paths(almacen.get())) {
      almacen.reset();
      ERR_clear_error();
      return nullptr;
    }
    for (const Bytes& der : anclas) {
      if (auto a = ossl::certificado(der)) X509_STORE_add_cert(almacen.get(), a->get());
    }
    base = pila_de(nss::certificados_de_la_base());
    ERR_clear_error();
    return almacen.get();
  }
};

Confianzas::Confianzas(std::span<const Bytes> anclas) : estado_(std::make_unique<Estado>()) {
  estado_->anclas.assign(anclas.begin(), anclas.end());
}

Confianzas::~Confianzas() = default;

std::vector<Bytes> Confianzas::cadena_conocida(Vista certificado) const {
  std::vector<Bytes> salida;
  Evaluacion e;
  X509_STORE* almacen = estado_->cargar();
  const bool lista = e.preparar(almacen, certificado, {}, estado_->base, std::nullopt);
  // The verdict does not matter: after a failure the context still holds the
  // chain as far as it was built.
  if (lista) X509_verify_cert(e.ctx.get());
  ERR_clear_error();
  if (!lista) return salida;
  const Pila cadena(X509_STORE_CTX_get1_chain(e.ctx.get()));
  for (int i = 1; cadena && i < sk_X509_num(cadena.get()); ++i) {
    unsigned char* der = nullptr;
    const int largo = i2d_X509(sk_X509_value(cadena.get(), i), &der);
    if (largo <= 0) break;
    salida.emplace_back(der, der + largo);
    OPENSSL_free(der);
  }
  return salida;
}

Confianza Confianzas::evaluar(Vista certificado, std::span<const Bytes> cadena,
                              std::optional<std::int64_t> hora) const {
  Evaluacion e;
  X509_STORE* almacen = estado_->cargar();
  const bool lista = e.preparar(almacen, certificado, cadena, estado_->base, hora);
  const int veredicto = lista ? X509_verify_cert(e.ctx.get()) : -1;
  ERR_clear_error();
  if (veredicto > 0) return {Confianza::Estado::Confiable, {}};
  if (veredicto < 0) return {Confianza::Estado::NoComprobada, {}};
  return {Confianza::Estado::NoConfiable, motivo_de(X509_STORE_CTX_get_error(e.ctx.get()))};
}

std::vector<Bytes> cadena_conocida(Vista certificado) { return Confianzas({}).cadena_conocida(certificado); }

Confianza evaluar_confianza(Vista certificado, std::span<const Bytes> cadena, std::span<const Bytes> anclas,
                            std::optional<std::int64_t> hora) {
  return Confianzas(anclas).evaluar(certificado, cadena, hora);
}

}  // namespace qel_pdf_firma::plataforma
