// The updater against a loopback HTTPS server and a throwaway minisign key:
// what is offered, what is refused, and what an installation leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "qel_pdf/actualizador.hpp"

namespace {

using nlohmann::json;
using pruebas::actualizar::Firmante;
using pruebas::actualizar::Servidor;
namespace act = qel_pdf::actualizador;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Numeric identifiers compare as numbers (0.10.0 > 0.9.9). A pre-release ranks below its release,
// and alphanumeric identifiers rank above numeric ones. Build metadata is ignored. Cores that
// overflow 64 bits, are short, carry a prefix, or have empty parts give nullopt.
TEST(Versiones, SeComparanComoVersionesSemanticas) {
  using O = std::strong_ordering;
  struct Caso {
    const char* a;
    const char* b;
    std::optional<O> orden;
  };
  const Caso casos[] = {
      {"0.2.1", "0.2.1", O::equal},
      {"0.3.0", "0.2.1", O::greater},
      {"0.10.0", "0.9.9", O::greater},
      {"1.0.0-alpha", "1.0.0", O::less},
      {"1.0.0-alpha.1", "1.0.0-alpha", O::greater},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", O::greater},
      {"1.0.0-2", "1.0.0-10", O::less},
      {"1.0.0+compilado.7", "1.0.0", O::equal},
      {"18446744073709551615.0.0", "1.0.0", O::greater},
      {"18446744073709551616.0.0", "1.0.0", std::nullopt},
      {"1.0", "1.0.0", std::nullopt},
      {"v1.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"1..0", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(act::comparar_versiones(c.a, c.b), c.orden) << c.a << " vs " << c.b;
}

// "version:" counts only at the start of the comment or after a space or tab, never inside another
// word, and it needs a non-empty value.
TEST(Versiones, LaVersionDelComentarioDeConfianza) {
  const std::pair<const char*, std::optional<std::string>> casos[] = {
      {"version:0.3.0", "0.3.0"},
      {"timestamp:1700000000\tfile:latest.json\tversion:1.2.3", "1.2.3"},
      {"file:latest.json version:0.3.0-rc.1", "0.3.0-rc.1"},
      {"file:latest.json", std::nullopt},
      {"version:", std::nullopt},
      {"laversion:0.3.0", std::nullopt},
  };
  for (const auto& [comentario, version] : casos)
    EXPECT_EQ(act::version_declarada(comentario), version) << comentario;
}

// verificar returns the trusted comment on success and the error text on failure; each case
// changes one input from the valid one.
TEST(Firmas, SoloValeLaFirmaEnteraDeLaClaveConfigurada) {
  const Firmante firmante, otro;
  pruebas::Carpeta tmp;
  const auto datos = tmp / "latest.json";
  pruebas::escribir(datos, std::string(R"({"version": "0.3.0"})"));
  const auto firma = firmante.firmar(datos, "version:0.3.0");
  const auto bytes = pruebas::leer(datos);
  auto otros = bytes;
  // Flipping the low bit of the last byte gives data that differ from the signed data by one bit.
  otros.back() ^= 1;
  auto comentario_cambiado = firma;
  // 13 is the length of "version:0.3.0", so only the version in the trusted comment changes and
  // the signature bytes stay the same.
  comentario_cambiado.replace(comentario_cambiado.find("version:0.3.0"), 13, "version:9.9.9");
  // Signed in minisign's legacy mode over the raw data, which must be refused even though the key
  // and comment are right.
  const auto legado = firmante.firmar(datos, "version:0.3.0", true);
  struct Caso {
    std::string que;
    std::vector<std::uint8_t> datos;
    std::string firma;
    std::string clave;
    std::string resultado;  // the trusted comment, or the error
    bool valida;
  };
  const std::vector<Caso> casos = {
      {"valid", bytes, firma, firmante.clave_publica(), "version:0.3.0", true},
      {"other data", otros, firma, firmante.clave_publica(), "la firma no es válida", false},
      {"another key", bytes, firma, otro.clave_publica(), "la firma es de otra clave", false},
      {"trusted comment changed", bytes, comentario_cambiado, firmante.clave_publica(),
       "el comentario de confianza de la firma no es válido", false},
      {"the legacy form, without the digest", bytes, legado, firmante.clave_publica(),
       "la firma no es de la forma admitida (Ed25519 sobre BLAKE2b)", false},
      {"not a signature", bytes, "untrusted comment: x\nnada\n", firmante.clave_publica(),
       "la firma no se puede leer", false},
      {"not a key", bytes, firma, "bm8gZXMgdW5hIGNsYXZl",
       "la clave pública de las actualizaciones no se puede leer", false},
  };
  for (const auto& c : casos) {
    const auto r = act::verificar(c.datos, c.firma, c.clave);
    EXPECT_EQ(r.has_value(), c.valida) << c.que;
    EXPECT_EQ(r ? *r : r.error(), c.resultado) << c.que;
  }
}

// A published release: the package (a stand-in program), its signature, the
// announcement and the announcement's signature, on the loopback server.
class Actualizar : public ::testing::Test {
 protected:
  // The installed program starts as a 0755 script, so an installation can be checked for keeping
  // the mode.
  void SetUp() override {
    fs::create_directories(tmp_ / "instalado");
    pruebas::escribir(programa(), std::string("#!/bin/sh\necho viejo\n"));
    fs::permissions(programa(), fs::perms(0755));
  }

  fs::path programa() const { return tmp_ / "instalado" / "qel-pdf"; }

  // The current version is 0.2.1, so a 0.3.0 announcement is newer. The updater is given the
  // loopback server's certificate to trust.
  act::Ajustes ajustes(std::vector<std::string> endpoints) const {
    return {std::move(endpoints), firmante_.clave_publica(), true, "0.2.1",
            programa(),           servidor_.certificado()};
  }

  struct Publicacion {
    std::string version = "0.3.0";
    std::string nombre = "latest.json";
    std::optional<std::string> comentario_anuncio;  // default "version:<version>"
    std::optional<std::string> comentario_paquete;
    std::string ruta_paquete;       // default the package's own path
    bool anuncio_alterado = false;  // changed after it was signed
    bool paquete_alterado = false;

    // Each setter returns the object, so one publication is built in a single chained expression.
    Publicacion& de(std::string v) { return version = std::move(v), *this; }
    Publicacion& en(std::string n) { return nombre = std::move(n), *this; }
    Publicacion& anuncio_firmado(std::string c) { return comentario_anuncio = std::move(c), *this; }
    Publicacion& paquete_firmado(std::string c) { return comentario_paquete = std::move(c), *this; }
    Publicacion& paquete_en(std::string r) { return ruta_paquete = std::move(r), *this; }
    Publicacion& anuncio_cambiado() { return anuncio_alterado = true, *this; }
    Publicacion& paquete_cambiado() { return paquete_alterado = true, *this; }
  };

  // Publishes and returns the package's bytes.
  std::string publicar(const Publicacion& p) {
    const auto web = servidor_.web();
    // The package is about 200 kB, and the install test checks that its download chunks add up to
    // this size.
    const std::string contenido = "#!/bin/sh\necho " + p.version + "\n" + std::string(200'000, '#');
    const std::string nombre_paquete = "qel-pdf-" + p.version;
    pruebas::escribir(web / nombre_paquete, contenido);
    // The package is signed before it may be altered, so an altered package carries the signature
    // of the original bytes.
    const auto firma_paquete =
        firmante_.firmar(web / nombre_paquete, p.comentario_paquete.value_or("version:" + p.version));
    if (p.paquete_alterado) pruebas::escribir(web / nombre_paquete, contenido + "\n");
    // The announcement points at the package's own path unless another path is given.
    const auto url = servidor_.url(p.ruta_paquete.empty() ? nombre_paquete : p.ruta_paquete);
    pruebas::escribir(web / p.nombre, pruebas::actualizar::anuncio(p.version, url, firma_paquete).dump(2));
    // The signature goes beside the announcement as `<name>.minisig`. Appending a space afterwards
    // leaves a valid-looking signature over different bytes.
    firmante_.firmar(web / p.nombre, p.comentario_anuncio.value_or("version:" + p.version));
    if (p.anuncio_alterado) pruebas::escribir(web / p.nombre, pruebas::leer_texto(web / p.nombre) + " ");
    return contenido;
  }

  std::string url(const std::string& ruta) const { return servidor_.url(ruta); }

  // What the program's folder holds besides the program: nothing, ever.
  std::vector<std::string> restos() const {
    std::vector<std::string> r;
    // Any entry other than the program is something left over from an installation.
    for (const auto& e : fs::directory_iterator(tmp_ / "instalado"))
      if (e.path().filename() != "qel-pdf") r.push_back(e.path().filename().string());
    return r;
  }

  pruebas::Carpeta tmp_;
  Firmante firmante_;
  Servidor servidor_;
};

// With 0.2.1 installed, only a newer announcement signed for its own version is offered. Each
// other case must fail with a specific reason and detail.
TEST_F(Actualizar, LaBusquedaOfreceSoloUnaVersionNuevaYFirmada) {
  publicar(Publicacion());
  publicar(Publicacion().de("0.2.1").en("igual.json"));
  publicar(Publicacion().de("0.1.9").en("vieja.json"));
  publicar(Publicacion().en("alterado.json").anuncio_cambiado());
  publicar(Publicacion().en("otra-version.json").anuncio_firmado("version:0.9.0"));
  publicar(Publicacion().en("sin-version.json").anuncio_firmado("file:sin-version.json"));
  // Signed correctly but not valid JSON, so the failure comes from reading the announcement, not
  // from its signature.
  pruebas::escribir(servidor_.web() / "roto.json", std::string("{"));
  firmante_.firmar(servidor_.web() / "roto.json", "version:0.3.0");
  using M = act::Fallo::Motivo;
  struct Caso {
    std::string que;
    std::vector<std::string> endpoints;
    std::optional<std::string> version;  // offered; none: up to date
    std::optional<M> motivo;             // the reason, when it fails
    std::string detalle;                 // a part of the failure's detail
  };
  // The detail is what no translation changes: curl's own text, an address,
  // a version; never a sentence of ours.
  const std::vector<Caso> casos = {
      {"a newer version", {url("latest.json")}, "0.3.0", {}, ""},
      {"the same version", {url("igual.json")}, std::nullopt, {}, ""},
      {"an older version", {url("vieja.json")}, std::nullopt, {}, ""},
      {"an announcement changed after signing", {url("alterado.json")}, {}, M::Firma, url("alterado.json")},
      {"a signature for another version", {url("otra-version.json")}, {}, M::Version, "0.3.0"},
      {"a signature that states no version", {url("sin-version.json")}, {}, M::Version, "0.3.0"},
      {"an announcement that does not read", {url("roto.json")}, {}, M::Anuncio, url("roto.json")},
      {"an announcement without its signature", {url("nada.json")}, {}, M::Red, "404"},
      {"plain http", {"http://127.0.0.1:1/latest.json"}, {}, M::NoHttps, "http://127.0.0.1:1/latest.json"},
      {"a redirect to plain http", {url("a-http/latest.json")}, {}, M::Red, "http"},
      {"no server: curl's own text", {"https://127.0.0.1:1/latest.json"}, {}, M::Red, "127.0.0.1 port 1"},
      {"the first address fails, the second answers",
       {url("nada.json"), url("latest.json")},
       "0.3.0",
       {},
       ""},
      {"no address", {}, {}, M::SinDirecciones, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // Each search gets 20 seconds.
    const auto r = act::buscar(ajustes(c.endpoints), milliseconds(20'000));
    if (c.motivo) {
      ASSERT_FALSE(r);
      // Reasons are compared by name, so a mismatch prints readably.
      EXPECT_EQ(act::nombre(r.error().motivo), act::nombre(*c.motivo)) << r.error().detalle;
      EXPECT_NE(r.error().detalle.find(c.detalle), std::string::npos) << r.error().detalle;
      continue;
    }
    ASSERT_TRUE(r) << r.error().detalle;
    // Success holds an optional offer; an empty one means the program is up to date.
    ASSERT_EQ(r->has_value(), c.version.has_value());
    if (!c.version) continue;
    const act::Oferta& o = **r;
    EXPECT_EQ(o.version, *c.version);
    EXPECT_EQ(o.fecha, "2026-03-01T12:00:00Z");
    EXPECT_EQ(o.notas, "Mejoras.\n");
    EXPECT_EQ(o.url, url("qel-pdf-0.3.0"));
    EXPECT_TRUE(o.instalable);
  }
}

// A verified install replaces the program's bytes, keeps its mode and leaves no other files.
// Progress runs as Inicio, then only Trozo events, then Fin.
TEST_F(Actualizar, InstalarPoneElPaqueteEnElLugarDelPrograma) {
  const auto paquete = publicar(Publicacion());
  const auto a = ajustes({url("latest.json")});
  const auto oferta = act::buscar(a, milliseconds(20'000));
  ASSERT_TRUE(oferta && *oferta);
  std::vector<act::Avance> avances;
  // The callback collects every progress event in order.
  const auto r = act::instalar(a, **oferta, [&](const act::Avance& av) { avances.push_back(av); });
  ASSERT_TRUE(r) << r.error().detalle;
  EXPECT_EQ(pruebas::leer_texto(programa()), paquete);
  EXPECT_EQ(fs::status(programa()).permissions(), fs::perms(0755)) << "the program keeps its mode";
  EXPECT_TRUE(restos().empty());
  // At least three events: a start, one or more chunks and an end.
  ASSERT_GE(avances.size(), 3u);
  EXPECT_EQ(avances.front().tipo, act::Avance::Tipo::Inicio);
  EXPECT_EQ(avances.front().total, paquete.size());
  EXPECT_EQ(avances.back().tipo, act::Avance::Tipo::Fin);
  std::uint64_t bajado = 0;
  // Every event between the first and the last must be a chunk, and their sizes must total the
  // package.
  for (std::size_t i = 1; i + 1 < avances.size(); ++i) {
    EXPECT_EQ(avances[i].tipo, act::Avance::Tipo::Trozo);
    bajado += avances[i].trozo;
  }
  EXPECT_EQ(bajado, paquete.size());
}

// Each announcement passes the search but leads to a package that fails at install time. The
// program must stay unchanged and nothing may be left beside it.
TEST_F(Actualizar, UnPaqueteQueNoPasaLaVerificacionNoSeInstala) {
  publicar(Publicacion().en("alterado.json").paquete_cambiado());
  publicar(Publicacion().de("0.4.0").en("otra.json").paquete_firmado("version:0.5.0"));
  // The "cortado/" and "a-http/" paths are expected to fail in the network step, with no
  // particular detail required.
  publicar(Publicacion().de("0.5.0").en("cortado.json").paquete_en("cortado/qel-pdf-0.5.0"));
  publicar(Publicacion().de("0.6.0").en("a-http.json").paquete_en("a-http/qel-pdf-0.6.0"));
  using M = act::Fallo::Motivo;
  const std::tuple<std::string, M, std::string> casos[] = {
      {"alterado.json", M::Firma, url("qel-pdf-0.3.0")},
      {"otra.json", M::Version, "0.4.0"},
      {"cortado.json", M::Red, ""},
      {"a-http.json", M::Red, ""},
  };
  // The program text before any attempt, compared after each failure.
  const auto antes = pruebas::leer_texto(programa());
  for (const auto& [anuncio, motivo, detalle] : casos) {
    SCOPED_TRACE(anuncio);
    const auto a = ajustes({url(anuncio)});
    const auto oferta = act::buscar(a, milliseconds(20'000));
    ASSERT_TRUE(oferta && *oferta) << (oferta ? "" : oferta.error().detalle);
    const auto r = act::instalar(a, **oferta, [](const act::Avance&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(act::nombre(r.error().motivo), act::nombre(motivo)) << r.error().detalle;
    EXPECT_NE(r.error().detalle.find(detalle), std::string::npos) << r.error().detalle;
    EXPECT_EQ(pruebas::leer_texto(programa()), antes);
    EXPECT_TRUE(restos().empty());
  }
}

// A program in a folder that does not exist is offered as not installable, and installing it fails
// with the Gestor reason and an empty detail. A read-only folder makes the program not
// replaceable.
TEST_F(Actualizar, UnProgramaQueElUsuarioNoPuedeReemplazarSeActualizaConElSistema) {
  publicar(Publicacion());
  auto a = ajustes({url("latest.json")});
  a.programa = tmp_ / "no-existe" / "qel-pdf";
  const auto oferta = act::buscar(a, milliseconds(20'000));
  ASSERT_TRUE(oferta && *oferta);
  EXPECT_FALSE((*oferta)->instalable);
  const auto r = act::instalar(a, **oferta, [](const act::Avance&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (act::Fallo{act::Fallo::Motivo::Gestor, ""}));
  // Skipped for the superuser, whom a 0555 folder does not stop.
  if (geteuid() == 0) return;  // the superuser may write anywhere
  fs::permissions(tmp_ / "instalado", fs::perms(0555));
  EXPECT_FALSE(act::reemplazable(programa()));
  // Puts back write permission on the folder.
  fs::permissions(tmp_ / "instalado", fs::perms(0755));
}

}  // namespace
