// EC_KEY and ECDSA_do_sign_ex are deprecated in OpenSSL 3.0 but are the only
// way to sign with a nonce chosen by the caller.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "rfc6979.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>

#include "openssl.hpp"
#include "qel_pdf_firma/secreto.hpp"

namespace qel_pdf_firma::rfc6979 {

namespace {

// The first candidate nonce is accepted unless it is out of range or gives
// r = 0 or s = 0, each with a probability near 2^-256; a key for which a
// whole run of candidates fails is broken, not unlucky.
constexpr int kIntentos = 32;

struct BorrarBn {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BorrarBn>;

ErrorFirma fallo_firma() { return ErrorFirma::interno(ossl::error_openssl("signature error")); }

// bits2int: the leftmost qlen bits of `octetos` as an integer.
Bn bits_a_entero(Vista octetos, int qlen) {
  Bn n(BN_bin2bn(octetos.data(), static_cast<int>(octetos.size()), nullptr));
  const int sobra = static_cast<int>(octetos.size()) * 8 - qlen;
  if (n && sobra > 0 && !BN_rshift(n.get(), n.get(), sobra)) n.reset();
  return n;
}

// The HMAC-DRBG of section 3.2, steps b to h, seeded with the key and the
// digest; each call of `siguiente` gives the next candidate nonce.
class Generador {
 public:
  Generador(const EVP_MD* md, const BIGNUM* q) : md_(md), q_(q), qlen_(BN_num_bits(q)) {}

  bool sembrar(const BIGNUM* x, Vista resumen) {
    const std::size_t rlen = (static_cast<std::size_t>(qlen_) + 7) / 8;
    const std::size_t hlen = static_cast<std::size_t>(EVP_MD_get_size(md_));
    k_ = Secreto(hlen);
    v_ = Secreto(hlen);
    std::fill_n(v_.data(), hlen, 0x01);
    // int2octets(x) || bits2octets(h1)
    Secreto semilla(2 * rlen);
    if (BN_bn2binpad(x, semilla.data(), static_cast<int>(rlen)) < 0) return false;
    const Bn z1 = bits_a_entero(resumen, qlen_);
    if (!z1) return false;
    if (BN_cmp(z1.get(), q_) >= 0 && !BN_sub(z1.get(), z1.get(), q_)) return false;
    if (BN_bn2binpad(z1.get(), semilla.data() + rlen, static_cast<int>(rlen)) < 0) return false;
    return actualizar(0x00, semilla.vista()) && actualizar(0x01, semilla.vista());
  }

  // The next k in [1, q-1], or null when the HMAC fails.
  Bn siguiente() {
    for (;;) {
      if (!primero_ && !actualizar(0x00, {})) return nullptr;
      primero_ = false;
      const std::size_t hlen = v_.size();
      const std::size_t tlen = (static_cast<std::size_t>(qlen_) + 8 * hlen - 1) / (8 * hlen) * hlen;
      Secreto t(tlen);
      for (std::size_t hecho = 0; hecho < tlen; hecho += hlen) {
        if (!hmac(v_.vista(), v_.data())) return nullptr;
        std::copy_n(v_.data(), hlen, t.data() + hecho);
      }
      Bn k = bits_a_entero(t.vista(), qlen_);
      if (!k) return nullptr;
      if (!BN_is_zero(k.get()) && BN_cmp(k.get(), q_) < 0) return k;
    }
  }

 private:
  // K = HMAC_K(V || marca || datos); V = HMAC_K(V). Without data the
  // candidate-rejection step K = HMAC_K(V || 0x00) is the same with no data.
  bool actualizar(std::uint8_t marca, Vista datos) {
    Secreto mensaje(v_.size() + 1 + datos.size());
    std::copy_n(v_.data(), v_.size(), mensaje.data());
    mensaje.data()[v_.size()] = marca;
    std::copy(datos.begin(), datos.end(), mensaje.data() + v_.size() + 1);
    return hmac(mensaje.vista(), k_.data()) && hmac(v_.vista(), v_.data());
  }

  bool hmac(Vista datos, std::uint8_t* salida) {
    Secreto resultado(v_.size());
    unsigned int largo = 0;
    if (HMAC(md_, k_.data(), static_cast<int>(k_.size()), datos.data(), datos.size(), resultado.data(),
             &largo) == nullptr ||
        largo != resultado.size())
      return false;
    std::copy_n(resultado.data(), largo, salida);
    return true;
  }

  const EVP_MD* md_;
  const BIGNUM* q_;
  int qlen_;
  Secreto k_;
  Secreto v_;
  bool primero_ = true;
};

// k^-1 mod q by Fermat's little theorem (q is prime) with a constant-time
// exponentiation, so the time taken says nothing about k; and r, the x
// coordinate of kG reduced mod q.
bool preparar(const EC_GROUP* grupo, const BIGNUM* q, BIGNUM* k, BIGNUM* kinv, BIGNUM* r, BN_CTX* ctx) {
  BN_set_flags(k, BN_FLG_CONSTTIME);
  const Bn q_menos_2(BN_dup(q));
  if (!q_menos_2 || !BN_sub_word(q_menos_2.get(), 2)) return false;
  if (!BN_mod_exp_mont_consttime(kinv, k, q_menos_2.get(), q, ctx, nullptr)) return false;
  std::unique_ptr<EC_POINT, BorrarBn> punto(EC_POINT_new(grupo));
  const Bn x(BN_new());
  return punto && x && EC_POINT_mul(grupo, punto.get(), k, nullptr, nullptr, ctx) &&
         EC_POINT_get_affine_coordinates(grupo, punto.get(), x.get(), nullptr, ctx) &&
         BN_nnmod(r, x.get(), q, ctx);
}

Res<Bytes> codificar(const ECDSA_SIG* firma) {
  const int largo = i2d_ECDSA_SIG(firma, nullptr);
  if (largo <= 0) return fallo(fallo_firma());
  Bytes salida(static_cast<std::size_t>(largo));
  std::uint8_t* p = salida.data();
  i2d_ECDSA_SIG(firma, &p);
  return salida;
}

}  // namespace

Res<Bytes> firmar(EC_KEY* clave, const EVP_MD* hmac, Vista resumen) {
  const EC_GROUP* grupo = EC_KEY_get0_group(clave);
  const BIGNUM* x = EC_KEY_get0_private_key(clave);
  const BIGNUM* q = grupo != nullptr ? EC_GROUP_get0_order(grupo) : nullptr;
  std::unique_ptr<BN_CTX, BorrarBn> ctx(BN_CTX_secure_new());
  if (x == nullptr || q == nullptr || !ctx) return fallo(fallo_firma());
  Generador generador(hmac, q);
  if (!generador.sembrar(x, resumen)) return fallo(fallo_firma());
  for (int intento = 0; intento < kIntentos; ++intento) {
    Bn k = generador.siguiente();
    const Bn kinv(BN_secure_new());
    const Bn r(BN_new());
    if (!k || !kinv || !r || !preparar(grupo, q, k.get(), kinv.get(), r.get(), ctx.get()))
      return fallo(fallo_firma());
    if (BN_is_zero(r.get())) continue;
    std::unique_ptr<ECDSA_SIG, BorrarBn> firma(
        ECDSA_do_sign_ex(resumen.data(), static_cast<int>(resumen.size()), kinv.get(), r.get(), clave));
    // With the nonce given, OpenSSL refuses an s of zero instead of drawing
    // another nonce itself; the next candidate is the RFC's answer.
    if (!firma && ERR_GET_REASON(ERR_peek_last_error()) == EC_R_NEED_NEW_SETUP_VALUES) {
      ERR_clear_error();
      continue;
    }
    if (!firma) return fallo(fallo_firma());
    return codificar(firma.get());
  }
  return fallo(ErrorFirma::interno("signature error: no nonce gave a signature"));
}

}  // namespace qel_pdf_firma::rfc6979
