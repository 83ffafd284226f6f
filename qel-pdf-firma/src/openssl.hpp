// Holders for the OpenSSL objects the library decodes, and the two decoding
// traps it guards against: OpenSSL's d2i functions accept trailing bytes, and
// their error texts sit in a thread-local queue that must be drained.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"

namespace qel_pdf_firma::ossl {

struct Borrar {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
};

using X509Ptr = std::unique_ptr<X509, Borrar>;
using NombrePtr = std::unique_ptr<X509_NAME, Borrar>;
using ClavePtr = std::unique_ptr<EVP_PKEY, Borrar>;
using ContextoClavePtr = std::unique_ptr<EVP_PKEY_CTX, Borrar>;
using ContextoResumenPtr = std::unique_ptr<EVP_MD_CTX, Borrar>;

// The text of the latest error in OpenSSL's queue, prefixed by `que`; the
// queue is left empty.
std::string error_openssl(std::string_view que);

// A certificate decoded from exactly these bytes; trailing bytes are refused.
// Failure: `Formato` with the decoder's text.
Res<X509Ptr> certificado(Vista der);

// A distinguished name decoded from exactly these bytes, or null.
NombrePtr nombre(Vista der);

// Whether the certificate's extended key usage lists `nid`. No such extension,
// or one that cannot be decoded, lists nothing; the error queue is drained.
bool tiene_uso(X509* x, int nid);

}  // namespace qel_pdf_firma::ossl

namespace qel_pdf_firma::ossl {

Bytes sha256(Vista datos);

}  // namespace qel_pdf_firma::ossl
