/*
 * Tests for the HTTP client RedHttp and the refusing network SinRed, run against the loopback test
 * peer reached through Par::el().url. The peer's "/eco" path answers with JSON describing the
 * request it got, so tests can check the method, user agent, content type and body that actually
 * left. Other peer paths return error statuses, an oversized body, redirects, a hang or broken
 * bytes. A local listener, Escucha, shows that URLs with other schemes are refused before any
 * connection is made, whether given directly or reached through a redirect.
 */
#include "qel_pdf_firma/red.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_firma/der_crudo.hpp"

namespace {

using namespace qel_pdf_firma::red;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::Par;
using T = qel_pdf_firma::ErrorFirma::Tipo;

// Reads the body bytes as JSON text; nlohmann throws if the peer did not answer with JSON.
nlohmann::json como_json(const Bytes& cuerpo) {
  return nlohmann::json::parse(std::string(cuerpo.begin(), cuerpo.end()));
}

TEST(RedHttp, AgenteTipoYCuerpo) {
  const RedHttp red;
  // The echo must return all four bytes, including the ff and 00 after the first zero, so the body
  // has to be sent by its length.
  const Bytes cuerpo = de_hex("3000ff00");
  const auto post = red.post(Par::el().url("/eco"), "application/timestamp-query", cuerpo);
  ASSERT_TRUE(post) << post.error().mensaje();
  EXPECT_EQ(como_json(*post), (nlohmann::json{{"metodo", "POST"},
                                              {"agente", "QEL PDF"},
                                              {"tipo", "application/timestamp-query"},
                                              {"cuerpo", "3000ff00"}}));
  // An empty body still goes out as a POST and echoes as an empty hex string.
  const auto vacio = red.post(Par::el().url("/eco"), "application/ocsp-request", Bytes{});
  ASSERT_TRUE(vacio);
  EXPECT_EQ(como_json(*vacio)["metodo"], "POST");
  EXPECT_EQ(como_json(*vacio)["cuerpo"], "");
  const auto get = red.get(Par::el().url("/eco"));
  ASSERT_TRUE(get);
  EXPECT_EQ(como_json(*get)["metodo"], "GET");
  EXPECT_EQ(como_json(*get)["agente"], "QEL PDF");
}

TEST(RedHttp, UnEstadoDeErrorEsRedConElTextoDeLibcurl) {
  const RedHttp red;
  // Both a 4xx and a 5xx status turn into a Red error whose text is libcurl's message with the
  // status number.
  for (const char* estado : {"404", "500"}) {
    const auto r = red.get(Par::el().url(std::string("/") + estado));
    ASSERT_FALSE(r) << estado;
    EXPECT_EQ(r.error().tipo(), T::Red);
    EXPECT_EQ(r.error().texto(), std::string("The requested URL returned error: ") + estado);
  }
  const auto post = red.post(Par::el().url("/no-existe"), "application/ocsp-request", de_hex("3000"));
  ASSERT_FALSE(post);
  // mensaje() is texto() with the "error de red: " prefix in front.
  EXPECT_EQ(post.error().mensaje(), "error de red: The requested URL returned error: 404");
}

TEST(RedHttp, UnCuerpoDeMasDe20MiBSeCortaEnEl20MiB) {
  const auto r = RedHttp().get(Par::el().url("/grande"));
  ASSERT_TRUE(r) << r.error().mensaje();
  // 20'971'520 is 20 × 1024 × 1024, so the client keeps exactly kMaxRespuesta bytes and drops the
  // rest.
  ASSERT_EQ(r->size(), 20'971'520u);
  ASSERT_EQ(r->size(), kMaxRespuesta);
  for (std::size_t i : {std::size_t{0}, std::size_t{250}, std::size_t{251}, r->size() - 1}) {
    // The peer sends byte i as i % 251. Index 250 gives 250 and index 251 wraps to 0, so the bytes
    // kept are the leading ones, in order, up to the last.
    EXPECT_EQ((*r)[i], i % 251) << i;
  }
}

// A listener on loopback that counts who knocked.
class Escucha {
 public:
  // sin_port stays 0, so the system picks a free loopback port, which getsockname reads back into
  // dir.
  Escucha() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
      throw std::runtime_error("no se pudo escuchar en loopback");
    }
    puerto_ = ntohs(dir.sin_port);
  }
  ~Escucha() { close(fd_); }
  int puerto() const { return puerto_; }
  // With a zero timeout poll returns at once; a pending connection in the backlog makes the socket
  // readable, so true means someone connected.
  bool alguien_llamo() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
  int puerto_ = 0;
};

TEST(RedHttp, OtrosEsquemasSeRechazanSinConectar) {
  const Escucha escucha;
  const std::string aqui = "127.0.0.1:" + std::to_string(escucha.puerto());
  const RedHttp red;
  // Covers a scheme that only starts like http, a leading space, an empty string, a file path and
  // a host with no scheme at all.
  for (const std::string& url :
       {"ftp://" + aqui + "/x", std::string(), std::string("file:///etc/passwd"), aqui + "/x",
        "gopher://" + aqui + "/", "httpx://" + aqui + "/", " http://" + aqui + "/"}) {
    SCOPED_TRACE(url);
    // GET and POST must give the same "dirección no válida" error, quoting the URL as given.
    for (const auto& r : {red.get(url), red.post(url, "application/ocsp-request", de_hex("3000"))}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().tipo(), T::Red);
      EXPECT_EQ(r.error().texto(), "dirección no válida: " + url);
    }
  }
  // Checked after every case, so none of them reached the listener.
  EXPECT_FALSE(escucha.alguien_llamo());
  // And through a redirect, the protocol list stops libcurl itself.
  const auto r = red.get(Par::el().url("/redirigir?a=ftp://" + aqui + "/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Red);
  EXPECT_FALSE(escucha.alguien_llamo());
  // A redirect to a file URL is refused as well, as a Red error.
  const auto archivo = red.get(Par::el().url("/redirigir?a=file:///etc/hostname"));
  ASSERT_FALSE(archivo);
  EXPECT_EQ(archivo.error().tipo(), T::Red);
}

TEST(RedHttp, RedireccionesHttpSeSiguen) {
  // The redirect target is the echo path, so its JSON proves the client followed it and sent the
  // same user agent there.
  const auto r = RedHttp().get(Par::el().url("/redirigir?a=" + Par::el().url("/eco")));
  ASSERT_TRUE(r) << r.error().mensaje();
  EXPECT_EQ(como_json(*r)["agente"], "QEL PDF");
}

TEST(ComprobarUrl, SoloHttpYHttpsEnCualquierCaja) {
  for (const char* bien : {"http://a", "https://a", "HTTPS://a", "Http://a", "http://"}) {
    EXPECT_TRUE(comprobar_url(bien)) << bien;
  }
  // "https:/a" fails because it has one slash, and "http:" because it has none.
  for (const char* mal : {"", "ftp://a", "https:/a", "http:", "a"}) {
    const auto r = comprobar_url(mal);
    ASSERT_FALSE(r) << mal;
    EXPECT_EQ(r.error().mensaje(), std::string("error de red: dirección no válida: ") + mal);
  }
  // The bare prefix passes the check and fails in the client.
  const auto r = RedHttp().get("http://");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Red);
  // Passes if the text does not start with the check's message, which shows the error came from
  // the client rather than from comprobar_url.
  EXPECT_NE(r.error().texto().find("dirección no válida"), 0u);
}

TEST(RedHttp, UnParQueNoRespondeTerminaEnElLimite) {
  // With a 1000 ms limit, the hanging path fails with libcurl's "timed out" text.
  const auto r = RedHttp(std::chrono::milliseconds(1000)).get(Par::el().url("/colgar"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Red);
  EXPECT_NE(r.error().texto().find("timed out"), std::string::npos) << r.error().texto();
  // Uses the default limit; the path that never answers must still end with a Red error.
  const auto mudo = RedHttp().get(Par::el().url("/muerto"));
  ASSERT_FALSE(mudo);
  EXPECT_EQ(mudo.error().tipo(), T::Red);
}

TEST(RedHttp, LasRespuestasRotasLleganComoSon) {
  const auto basura = RedHttp().get(Par::el().url("/basura"));
  ASSERT_TRUE(basura);
  // The client hands back whatever bytes arrive. Judging them is left to the caller: here
  // der_crudo::unico rejects them.
  EXPECT_FALSE(qel_pdf_firma::der_crudo::unico(*basura));
  const auto truncada = RedHttp().get(Par::el().url("/truncado/intermedia.crl"));
  ASSERT_TRUE(truncada);
  // The peer sends half of the CRL file, so the DER reader sees an element longer than the bytes
  // left.
  EXPECT_EQ(truncada->size(), pruebas::leer(Par::el().pki("intermedia.crl")).size() / 2);
  EXPECT_EQ(qel_pdf_firma::der_crudo::unico(*truncada).error(), "DER: el elemento excede los datos");
}

TEST(SinRed, RechazaTodoSinMirarLaDireccion) {
  const SinRed red;
  // The URLs include an invalid one and an empty one, since SinRed refuses without checking the
  // address.
  for (const char* url : {"http://tsa.example/", "ftp://x", ""}) {
    const auto get = red.get(url);
    const auto post = red.post(url, "application/timestamp-query", de_hex("3000"));
    ASSERT_FALSE(get);
    ASSERT_FALSE(post);
    EXPECT_EQ(get.error().mensaje(), std::string("error de red: conexión no permitida: ") + url);
    // POST fails with exactly the same error as GET for the same URL.
    EXPECT_EQ(post.error(), get.error());
  }
}

}  // namespace
