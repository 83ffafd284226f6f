#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "comun.hpp"
#include "qel_pdf/descarga.hpp"
#include "qel_pdf/libreoffice.hpp"

namespace {

namespace fs = std::filesystem;
namespace de = qel_pdf::libreoffice::descarga;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using qel_pdf::convertir::ErrorConversion;
using TipoError = ErrorConversion::Tipo;

// Path of the server script, fixed at compile time by QEL_SERVIDOR_HTTPS.
const std::string kServidor = QEL_SERVIDOR_HTTPS;

// A failed ASSERT here returns only from correr, yet gtest still marks the test or suite set-up as
// failed, and the command and its output appear in the message.
void correr(const std::string& orden) {
  const auto r = ejecutar(orden);
  ASSERT_EQ(r.estado, 0) << orden << "\n" << r.texto;
}

// A throwaway signing key in a GNUPGHOME of its own; the agent gpg starts for
// it is stopped once the key and its signature exist.
struct Clave {
  // GNUPGHOME of this key only, so the user's own keyring is never read or changed.
  fs::path hogar;
  // 40 hex digits, as parsed from gpg's colon listing by crear_clave.
  std::string huella;

  // Loopback pinentry with an empty passphrase and --batch keeps gpg from prompting.
  std::string gpg(const std::string& argumentos) const {
    return "GNUPGHOME=" + citar(hogar.string()) +
           " gpg --batch --quiet --pinentry-mode loopback --passphrase '' " + argumentos;
  }
};

// The home gets owner-only permissions before gpg uses it, and the key is ed25519, sign-only and
// never expiring.
Clave crear_clave(const fs::path& hogar, const std::string& nombre) {
  fs::create_directories(hogar);
  fs::permissions(hogar, fs::perms::owner_all);
  Clave c{hogar, {}};
  correr(c.gpg("--quick-gen-key " + citar(nombre + " <prueba@qel.invalid>") + " ed25519 sign never"));
  const auto lista = ejecutar(c.gpg("--with-colons --fingerprint"));
  // In colon format the fingerprint line reads "fpr:::::::::<hex>:". fpr points at the newline, so
  // fpr + 4 is the first colon; skipping colons lands on the first hex digit, and 40 characters
  // follow.
  const auto fpr = lista.texto.find("\nfpr:");
  EXPECT_NE(fpr, std::string::npos) << lista.texto;
  const auto inicio = lista.texto.find_first_not_of(':', fpr + 4);
  c.huella = lista.texto.substr(inicio, 40);
  return c;
}

void parar_agente(const Clave& c) {
  ejecutar("GNUPGHOME=" + citar(c.hogar.string()) + " gpgconf --kill gpg-agent");
}

// What a copy of LibreOffice holds, file by file, to tell whether it changed.
std::map<std::string, std::vector<std::uint8_t>> contenido(const fs::path& carpeta) {
  std::map<std::string, std::vector<std::uint8_t>> c;
  for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
    // Keys are paths relative to carpeta, so two snapshots of the same copy compare file by file
    // and byte by byte.
    if (e.is_regular_file()) c[fs::relative(e.path(), carpeta).string()] = pruebas::leer(e.path());
  }
  return c;
}

// One fake release for the whole suite: two packages built with dpkg-deb, the
// archive signed by one throwaway key and, for the refusals, by another; a
// certificate for 127.0.0.1; and the server.
class Descarga : public ::testing::Test {
 protected:
  // The order matters. The archive must exist before it is signed and hashed, and the server
  // starts last so it only serves complete files. base_ lives on the heap because it outlives each
  // test, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    base_ = new Carpeta;
    const Carpeta& b = *base_;
    fs::create_directories(b / "servido");
    correr(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        citar((b / "clave.pem").string()) + " -out " + citar((b / "cert.pem").string()) + " 2>/dev/null");
    hacer_paquetes(b);
    const auto archivo = b / "servido/rel.tar.gz";
    // The archive's top entry is the release directory, with DEBS inside it.
    correr("tar -czf " + citar(archivo.string()) + " -C " + citar((b / "rel").string()) +
           " LibreOffice_9.9.9.1_Linux_x86-64_deb");
    const Clave fijada = crear_clave(b / "gpg-fijada", "QEL Prueba");
    const Clave otra = crear_clave(b / "gpg-otra", "Otra Firma");
    // Both signatures cover the same archive: rel.tar.gz.asc by the pinned key and otra.asc by the
    // other key.
    correr(fijada.gpg("--armor --detach-sign -o " + citar((b / "servido/rel.tar.gz.asc").string()) + " " +
                      citar(archivo.string())));
    correr(otra.gpg("--armor --detach-sign -o " + citar((b / "servido/otra.asc").string()) + " " +
                    citar(archivo.string())));
    correr(fijada.gpg("--export -o " + citar((b / "anillo.gpg").string())));
    correr(otra.gpg("--export -o " + citar((b / "otra.gpg").string())));
    // ambas.gpg holds both public keys, for the case where the other key is in the keyring but is
    // not the pinned one.
    correr("cat " + citar((b / "anillo.gpg").string()) + " " + citar((b / "otra.gpg").string()) + " > " +
           citar((b / "ambas.gpg").string()));
    parar_agente(fijada);
    parar_agente(otra);
    huella_ = fijada.huella;
    huella_otra_ = otra.huella;
    tamano_ = fs::file_size(archivo);
    // sha256sum prints the hex digest before the file name, so the first 64 characters are the
    // digest.
    sha256_ = ejecutar("sha256sum " + citar(archivo.string())).texto.substr(0, 64);
    arrancar_servidor(b);
  }

  // nucleo carries an executable soffice under opt/libreoffice9.9/program. datos carries
  // opt/libreoffice9.9/share plus a desktop file under usr/share, which the install test expects
  // to be left out. --root-owner-group makes the packaged files root-owned whoever builds them.
  static void hacer_paquetes(const Carpeta& b) {
    const auto debs = b / "rel/LibreOffice_9.9.9.1_Linux_x86-64_deb/DEBS";
    fs::create_directories(debs);
    const auto control = [](const fs::path& raiz, const std::string& nombre) {
      fs::create_directories(raiz / "DEBIAN");
      pruebas::escribir(raiz / "DEBIAN/control",
                        "Package: " + nombre +
                            "\nVersion: 9.9.9.1\nArchitecture: all\n"
                            "Maintainer: QEL <prueba@qel.invalid>\nDescription: prueba\n");
    };
    const auto nucleo = b / "nucleo";
    control(nucleo, "libreoffice9.9-nucleo");
    fs::create_directories(nucleo / "opt/libreoffice9.9/program");
    pruebas::escribir(nucleo / "opt/libreoffice9.9/program/soffice", std::string("#!/bin/sh\nexit 0\n"));
    fs::permissions(nucleo / "opt/libreoffice9.9/program/soffice",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    const auto datos = b / "datos-paquete";
    control(datos, "libreoffice9.9-datos");
    fs::create_directories(datos / "opt/libreoffice9.9/share");
    fs::create_directories(datos / "usr/share/applications");
    pruebas::escribir(datos / "usr/share/applications/libreoffice9.9.desktop",
                      std::string("[Desktop Entry]\n"));
    // Enough bytes that will not compress for the download to come in many pieces.
    correr("head -c 300000 /dev/urandom > " +
           citar((datos / "opt/libreoffice9.9/share/relleno.bin").string()));
    correr("dpkg-deb --root-owner-group --build " + citar(nucleo.string()) + " " +
           citar((debs / "libreoffice9.9-nucleo_9.9.9.1_all.deb").string()) + " >/dev/null");
    correr("dpkg-deb --root-owner-group --build " + citar(datos.string()) + " " +
           citar((debs / "libreoffice9.9-datos_9.9.9.1_all.deb").string()) + " >/dev/null");
  }

  static void arrancar_servidor(const Carpeta& b) {
    const auto puerto = b / "puerto";
    // Runs the server in the background with the served folder, certificate, key, port file and
    // request log; "echo $!" prints its pid into servidor_ for TearDownTestSuite.
    const auto pid = ejecutar(fmt::format(
        "python3 {} {} {} {} {} {} > {} 2>&1 & echo $!", citar(kServidor), citar((b / "servido").string()),
        citar((b / "cert.pem").string()), citar((b / "clave.pem").string()), citar(puerto.string()),
        citar((b / "registro").string()), citar((b / "servidor.log").string())));
    servidor_ = std::stoi(pid.texto);
    // Polls for the port file at most 200 times, 50 ms apart, about 10 seconds, before failing
    // with the server's log.
    for (int i = 0; i < 200 && !fs::exists(puerto); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(puerto)) << pruebas::leer_texto(b / "servidor.log");
    puerto_ = std::stoi(pruebas::leer_texto(puerto));
  }

  static void TearDownTestSuite() {
    // The pid is 0 if the server never started, and then nothing is killed.
    if (servidor_ > 0) kill(servidor_, SIGTERM);
    delete base_;
  }

  static std::string url(const std::string& ruta) {
    return fmt::format("https://127.0.0.1:{}/{}", puerto_, ruta);
  }

  // Points at the ok/ archive and its signature, with the real size and digest, the keyring
  // holding only the pinned key, and that key's fingerprint.
  de::Descriptor descriptor() const {
    return {"9.9.9", url("ok/rel.tar.gz"), tamano_, sha256_, url("ok/rel.tar.gz.asc"), *base_ / "anillo.gpg",
            huella_};
  }
  // Trusts only the suite's own certificate.
  de::Red red() const { return {(*base_ / "cert.pem").string()}; }
  // One line of the server's request log per request.
  std::vector<std::string> registro() const {
    std::vector<std::string> r;
    std::istringstream lineas(pruebas::leer_texto(*base_ / "registro"));
    for (std::string l; std::getline(lineas, l);) r.push_back(l);
    return r;
  }

  // The system root datos/sin-sistema does not exist, so only the copy descargar installed in
  // datos can be found.
  std::optional<qel_pdf::libreoffice::Ubicacion> lo_ubicar() const {
    return qel_pdf::libreoffice::ubicar(datos.ruta(), {"", datos / "sin-sistema"});
  }

  static Carpeta* base_;
  static std::string huella_, huella_otra_, sha256_;
  static std::uint64_t tamano_;
  static int puerto_, servidor_;

  Carpeta datos;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> avances;
  // Records every progress pair and always lets the download go on.
  de::Progreso anotar = [this](std::uint64_t h, std::uint64_t t) {
    avances.emplace_back(h, t);
    return true;
  };
};
Carpeta* Descarga::base_ = nullptr;
std::string Descarga::huella_, Descarga::huella_otra_, Descarga::sha256_;
std::uint64_t Descarga::tamano_ = 0;
int Descarga::puerto_ = 0, Descarga::servidor_ = 0;

TEST_F(Descarga, CadaRespuestaMalaSeRechazaSinDejarNada) {
  std::string digesto_malo = sha256_;
  // Changes the digit at index 10 to '1' if it was '0' and to '0' otherwise, so the digest always
  // differs, for example "…a…" becomes "…0…".
  digesto_malo[10] = digesto_malo[10] == '0' ? '1' : '0';
  // Each case is expected to fail: extra/ sends more bytes than announced, corto/ one fewer, then
  // a wrong digest, a missing file, no custom trust, and plain http. Every case must leave datos
  // empty.
  const struct {
    std::string direccion;
    std::string sha256;
    de::Red red;
    std::optional<ErrorConversion> error;  // none: only the type is checked
    TipoError tipo;
  } casos[] = {
      {url("extra/rel.tar.gz"), sha256_, red(),
       ErrorConversion::descarga("llegaron más bytes de los esperados"), TipoError::Descarga},
      {url("corto/rel.tar.gz"), sha256_, red(),
       ErrorConversion::descarga(fmt::format("tamaño distinto: {} en vez de {}", tamano_ - 1, tamano_)),
       TipoError::Descarga},
      {url("ok/rel.tar.gz"), digesto_malo, red(),
       ErrorConversion::verificacion("la suma SHA-256 no coincide"), TipoError::Verificacion},
      {url("ok/no-existe"), sha256_, red(), std::nullopt, TipoError::Descarga},
      // The system's trust store does not know the throwaway certificate.
      {url("ok/rel.tar.gz"), sha256_, {}, std::nullopt, TipoError::Descarga},
      {fmt::format("http://127.0.0.1:{}/ok/http", puerto_), sha256_, red(), std::nullopt,
       TipoError::Descarga},
  };
  const fs::path destino = datos / "LibreOffice-9.9.9.tar.gz";
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.direccion);
    const auto r = de::bajar(caso.direccion, tamano_, caso.sha256, destino, anotar, caso.red);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), caso.tipo) << r.error().texto();
    if (caso.error) {
      EXPECT_EQ(r.error(), *caso.error) << r.error().texto();
    }
    EXPECT_EQ(datos.nombres(), std::vector<std::string>{});
  }
  // The 404 names its status; plain http was refused before any connection.
  EXPECT_NE(
      de::bajar(url("ok/no-existe"), tamano_, sha256_, destino, anotar, red()).error().texto().find("404"),
      std::string::npos);
  // No request for /ok/http ever reached the server.
  for (const auto& pedido : registro()) EXPECT_NE(pedido, "/ok/http");
}

// An upper-case digest must still match. The 300000 random bytes force several progress calls,
// each at most 65536 bytes past the previous one, rising strictly, always with the full size as
// total, and ending at that size.
TEST_F(Descarga, EnPiezasConLaSumaEnMayusculas) {
  std::string mayusculas = sha256_;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path destino = datos / "LibreOffice-9.9.9.tar.gz";
  const auto r = de::bajar(url("ok/rel.tar.gz"), tamano_, mayusculas, destino, anotar, red());
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  EXPECT_EQ(pruebas::leer(destino), pruebas::leer(*base_ / "servido/rel.tar.gz"));
  EXPECT_EQ(datos.nombres(), std::vector<std::string>{"LibreOffice-9.9.9.tar.gz"});
  ASSERT_GT(avances.size(), 2u);
  std::uint64_t antes = 0;
  for (const auto& [hecho, total] : avances) {
    EXPECT_EQ(total, tamano_);
    EXPECT_GT(hecho, antes);
    EXPECT_LE(hecho - antes, 65536u);
    antes = hecho;
  }
  EXPECT_EQ(antes, tamano_);
}

TEST_F(Descarga, CancelarAMitadNoDejaElParcial) {
  int piezas = 0;
  const fs::path destino = datos / "LibreOffice-9.9.9.tar.gz";
  const auto r = de::bajar(
      url("ok/rel.tar.gz"), tamano_, sha256_, destino, [&](auto, auto) { return ++piezas < 2; }, red());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrorConversion(TipoError::Cancelado));
  EXPECT_EQ(piezas, 2);
  EXPECT_EQ(datos.nombres(), std::vector<std::string>{});
}

// Runs twice, so the second run replaces the first copy. The file de-la-anterior written after
// each run must be gone after the next, since the root may hold only program and share.
TEST_F(Descarga, InstalaYLuegoReemplazaLaCopiaPrivada) {
  const fs::path instalada = datos / "libreoffice";
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const auto r = de::descargar(datos.ruta(), descriptor(), anotar, red());
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(datos.nombres(), std::vector<std::string>{"libreoffice"});
    EXPECT_EQ(lo_ubicar(), (qel_pdf::libreoffice::Ubicacion{instalada / "program/soffice", "descargado"}));
    // The tree of opt/libreoffice9.9 is the copy's root; what the packages put
    // elsewhere, and what the previous copy held, is gone.
    std::vector<std::string> raiz;
    for (const auto& e : fs::directory_iterator(instalada)) raiz.push_back(e.path().filename().string());
    std::sort(raiz.begin(), raiz.end());
    EXPECT_EQ(raiz, (std::vector<std::string>{"program", "share"}));
    pruebas::escribir(instalada / "de-la-anterior", std::string("x"));
  }
  // The last progress call reports the whole archive.
  EXPECT_EQ(avances.back(), std::make_pair(tamano_, tamano_));
}

// A good copy is installed first and snapshotted. Then come two refusals: a signature by a key
// absent from the keyring, and one by a key present in it but not pinned. Both must leave that
// copy byte for byte as it was.
TEST_F(Descarga, UnaFirmaAjenaDejaLaCopiaAnteriorIntacta) {
  ASSERT_TRUE(de::descargar(datos.ruta(), descriptor(), anotar, red()).has_value());
  const auto antes = contenido(datos / "libreoffice");
  auto ajena = descriptor();
  ajena.direccion_firma = url("ok/otra.asc");
  // The other key is in the keyring, but it is not the pinned one.
  auto otra_fijada = ajena;
  otra_fijada.anillo = *base_ / "ambas.gpg";
  const struct {
    de::Descriptor descriptor;
    std::string comienzo;
  } casos[] = {
      {ajena, "la firma no es válida: "},
      {otra_fijada, "el paquete no está firmado por The Document Foundation"},
  };
  for (const auto& caso : casos) {
    const auto r = de::descargar(datos.ruta(), caso.descriptor, anotar, red());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), TipoError::Verificacion);
    EXPECT_TRUE(r.error().texto().starts_with(caso.comienzo)) << r.error().texto();
    EXPECT_EQ(contenido(datos / "libreoffice"), antes);
    EXPECT_EQ(datos.nombres(), std::vector<std::string>{"libreoffice"});
  }
  // Nothing was unpacked from the refused archives.
  const std::string prefijo = fmt::format("qel-pdf-deb-{}-", getpid());
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(prefijo)) << e.path();
}

TEST_F(Descarga, UnaFirmaDemasiadoLarga) {
  const fs::path destino = datos / "firma.sig";
  // The archive's URL serves far more bytes than bajar_firma accepts for a signature, so it stops
  // with the extra-bytes error and writes nothing.
  const auto r = de::bajar_firma(url("ok/rel.tar.gz"), destino, anotar, red());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrorConversion::descarga("llegaron más bytes de los esperados"));
  EXPECT_EQ(datos.nombres(), std::vector<std::string>{});
}

// This build carries no built-in release descriptor.
TEST(DescargaIntegrada, EstaVersionNoTraeNinguna) { EXPECT_FALSE(de::descriptor_integrado().has_value()); }

}  // namespace
