#include "openssl.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <list>
#include <memory>

namespace qel_pdf_firma::ossl {

std::string error_openssl(std::string_view que) {
  // The most recent error is the one the failed call raised; older ones may
  // be left over from calls that succeeded after complaining.
  const unsigned long codigo = ERR_peek_last_error();
  ERR_clear_error();
  std::string texto(que);
  if (codigo != 0) {
    std::array<char, 256> buf{};
    ERR_error_string_n(codigo, buf.data(), buf.size());
    texto += ": ";
    texto += buf.data();
  }
  return texto;
}

namespace {

// Decoding a certificate (its public key above all) is most of what
// checking a signature's chain costs, and a document names the same few
// certificates for every signature it holds. The calling thread keeps the
// last ones it decoded and hands each out again as a new reference; every
// caller only reads them.
constexpr std::size_t kCertificadosRecordados = 64;
thread_local std::list<std::pair<Bytes, X509Ptr>> recordados;

X509Ptr otra_referencia(X509* x) {
  X509_up_ref(x);
  return X509Ptr(x);
}

}  // namespace

Res<X509Ptr> certificado(Vista der) {
  const auto igual = [&](const auto& r) {
    return std::equal(der.begin(), der.end(), r.first.begin(), r.first.end());
  };
  if (const auto it = std::find_if(recordados.begin(), recordados.end(), igual); it != recordados.end()) {
    recordados.splice(recordados.begin(), recordados, it);
    return otra_referencia(it->second.get());
  }
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return fallo(ErrorFirma::formato(error_openssl("certificado ilegible")));
  if (p != der.data() + der.size())
    return fallo(ErrorFirma::formato("certificado ilegible: bytes de más tras él"));
  recordados.emplace_front(Bytes(der.begin(), der.end()), otra_referencia(x.get()));
  if (recordados.size() > kCertificadosRecordados) recordados.pop_back();
  return x;
}

NombrePtr nombre(Vista der) {
  const unsigned char* p = der.data();
  NombrePtr n(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!n || p != der.data() + der.size()) return nullptr;
  return n;
}

bool tiene_uso(X509* x, int nid) {
  std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> uso(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)),
      &EXTENDED_KEY_USAGE_free);
  ERR_clear_error();
  if (!uso) return false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(uso.get()); ++i) {
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(uso.get(), i)) == nid) return true;
  }
  return false;
}

}  // namespace qel_pdf_firma::ossl

namespace qel_pdf_firma::ossl {

Bytes sha256(Vista datos) {
  Bytes salida(32);
  unsigned int largo = 0;
  EVP_Digest(datos.data(), datos.size(), salida.data(), &largo, EVP_sha256(), nullptr);
  return salida;
}

}  // namespace qel_pdf_firma::ossl
