// ECDSA with deterministic nonces (RFC 6979, section 3.2). OpenSSL 3.0 draws
// the nonce from its random generator and offers no deterministic mode, so the
// nonce is derived here with an HMAC-DRBG over OpenSSL's HMAC, and the
// signature is finished by ECDSA_do_sign_ex with that nonce's inverse and r.
#pragma once

#include <openssl/types.h>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"

namespace qel_pdf_firma::rfc6979 {

// The DER ECDSA-Sig-Value of `resumen` with the private key of `clave`; the
// nonce generator's HMAC uses `hmac`. The digest is taken as the integer to
// sign (a digest shorter than the group order is extended on the left with
// zeros). A failure is `Interno` "signature error: <cause>".
Res<Bytes> firmar(EC_KEY* clave, const EVP_MD* hmac, Vista resumen);

}  // namespace qel_pdf_firma::rfc6979
