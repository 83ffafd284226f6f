// The "qelpdf" scheme: every route, status and message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ayuda.hpp"

namespace {

using pruebas::BackEnd;

// Body bytes as text, for messages and failure output.
std::string cuerpo(const qel_pdf::shell::RespuestaEsquema& r) { return {r.cuerpo.begin(), r.cuerpo.end()}; }

// First header with exactly this name, case-sensitive; empty when absent.
std::string cabecera(const qel_pdf::shell::RespuestaEsquema& r, const std::string& nombre) {
  for (const auto& [k, v] : r.cabeceras) {
    if (k == nombre) return v;
  }
  return "";
}

// Percent-encodes every byte but unreserved ones, as the page does for "ruta".
std::string codificar(const std::string& s) {
  // Percent-encodes every byte except the unreserved ones, as the page does for "ruta". Each such
  // byte becomes '%' and two upper-case hex digits, so a space becomes %20. buf fits the three
  // characters and the terminator.
  std::string salida;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      salida += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      salida += buf;
    }
  }
  return salida;
}

// Each test starts with plano.pdf open as document 1 and rc4.pdf as document 2. ASSERT in SetUp
// stops the test if the ids differ.
class Esquema : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(b.ok("abrir_documento", {{"ruta", pruebas::fixture("plano.pdf").string()}})["id"], 1);
    ASSERT_EQ(b.ok("abrir_documento", {{"ruta", pruebas::fixture("rc4.pdf").string()}})["id"], 2);
  }
  BackEnd b;
  pruebas::Carpeta tmp;
};

// A page route is /pagina/<doc>/<page>. The body must equal the engine's own render at the
// requested scale, 1.0 by default.
TEST_F(Esquema, LasPaginasSonElPngDelMotor) {
  const auto r = b.url("/pagina/1/0");
  ASSERT_EQ(r.estado, 200) << cuerpo(r);
  EXPECT_EQ(r.tipo, "image/png");
  EXPECT_EQ(cabecera(r, "Content-Type"), "image/png");
  EXPECT_EQ(cabecera(r, "Cache-Control"), "no-store");
  EXPECT_EQ(r.cuerpo, b.estado.motor.render(1, 0, 1.0f)->png);
  // A doubled leading slash, plus signs on the numbers and a scale written 1.00 all reach the same
  // render.
  EXPECT_EQ(b.url("//pagina/1/0").cuerpo, r.cuerpo);
  EXPECT_EQ(b.url("/pagina/+1/+0", "escala=1.00").cuerpo, r.cuerpo);
  // The last valid scale wins.
  EXPECT_EQ(b.url("/pagina/1/2", "escala=2&escala=3").cuerpo, b.estado.motor.render(1, 2, 3.0f)->png);
  // Unknown query keys are ignored.
  EXPECT_EQ(b.url("/pagina/1/2", "otra=1&escala=0.50").cuerpo, b.estado.motor.render(1, 2, 0.5f)->png);
}

// The message only has to start with the row's text. Every error is plain text, never cached.
TEST_F(Esquema, CadaErrorConSuEstadoYSuMensaje) {
  const auto png = pruebas::leer(pruebas::fixture("img_margen.png"));
  pruebas::escribir(tmp / "firma.PNG", png);
  // A named pipe and a link to /dev/zero both end in .png, so only the file-type check can refuse
  // them.
  ASSERT_EQ(mkfifo((tmp / "tuberia.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "cero.png");
  struct Caso {
    std::string ruta;
    std::optional<std::string> consulta;
    int estado;
    std::string mensaje;
  };
  // 400 is for malformed routes or values, 404 for a missing document, page or signature, 422 for
  // an unusable preview file and 500 for rc4.pdf, which needs a password. 18446744073709551616 and
  // 4294967296 are 2^64 and 2^32, so an overflowing number gets the same message as any bad one.
  // With two scales the last decides even when it is invalid. A cut-off escape (%2) or a byte that
  // is not UTF-8 (%FF) counts as no path at all.
  const Caso casos[] = {
      {"/pagina/1/0/", {}, 400, "ruta no válida: /pagina/1/0/"},
      {"/vista/", {}, 400, "ruta no válida: /vista/"},
      {"/", {}, 400, "ruta no válida: /"},
      {"/paginas/1/0", {}, 400, "ruta no válida: /paginas/1/0"},
      {"/pagina/x/0", {}, 400, "documento no válido: x"},
      {"/pagina/-1/0", {}, 400, "documento no válido: -1"},
      {"/pagina/18446744073709551616/0", {}, 400, "documento no válido: 18446744073709551616"},
      {"/pagina/1/-1", {}, 400, "página no válida: -1"},
      {"/pagina/1/4294967296", {}, 400, "página no válida: 4294967296"},
      {"/pagina/1/0", "escala=abc", 400, "escala no válida: abc"},
      {"/pagina/1/0", "escala=", 400, "escala no válida: "},
      {"/pagina/1/0", "escala=2&escala=1e", 400, "escala no válida: 1e"},
      {"/pagina/9/0", {}, 404, "el documento no está abierto"},
      {"/pagina/1/3", {}, 404, "la página 3 no existe (el documento tiene 3)"},
      {"/pagina/2/0", {}, 500, "el PDF pide contraseña"},
      {"/firma/", {}, 404, "el archivo no existe"},
      {"/firma/abc", {}, 404, "el archivo no existe"},
      {"/firma/../../etc/passwd", {}, 404, "el archivo no existe"},
      {"/vista", {}, 400, "falta la ruta"},
      {"/vista", "fondo=1", 400, "falta la ruta"},
      {"/vista", "ruta=%2Ftmp%2Fa.gif", 400, "solo PNG o JPG"},
      {"/vista", "ruta=%2Ftmp%2Fsin_extension", 400, "solo PNG o JPG"},
      {"/vista", "ruta=" + codificar((tmp / "no.png").string()), 422, "el archivo no existe"},
      // The decoded path stops at the NUL for the system, where firma.PNG is.
      {"/vista", "ruta=" + codificar((tmp / "firma.PNG").string()) + "%00.png", 422, "el archivo no existe"},
      // Only regular files are read: a pipe, and a link to a device that never ends.
      {"/vista", "ruta=" + codificar((tmp / "tuberia.png").string()), 422, "el archivo no existe"},
      {"/vista", "ruta=" + codificar((tmp / "cero.png").string()), 422, "el archivo no existe"},
      {"/vista", "ruta=" + codificar((tmp / "firma.PNG").string()) + "%2", 400, "falta la ruta"},
      {"/vista", "ruta=%FF.png", 400, "falta la ruta"},
      {"/vista", "ruta=" + codificar(pruebas::fixture("img_basura.png").string()), 422,
       "el PDF está dañado: imagen: "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ruta + "?" + c.consulta.value_or(""));
    const auto r = b.url(c.ruta, c.consulta);
    EXPECT_EQ(r.estado, c.estado);
    // starts_with because the img_basura row ends with the image reader's own error text.
    EXPECT_TRUE(cuerpo(r).starts_with(c.mensaje)) << cuerpo(r);
    EXPECT_EQ(r.tipo, "text/plain; charset=utf-8");
    EXPECT_EQ(cabecera(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(cabecera(r, "Cache-Control"), "") << "only images carry the cache header";
  }
}

// Previews a local image through /vista?ruta=...; fondo=0 matches the false passed to
// preparar_imagen.
TEST_F(Esquema, LaVistaPreviaPreparaLaImagen) {
  pruebas::escribir(tmp / "con espacio.PNG", pruebas::leer(pruebas::fixture("img_margen.png")));
  const std::string ruta = "ruta=" + codificar((tmp / "con espacio.PNG").string());
  // A broken "ruta" piece followed by a good one: the last one stands.
  const auto r = b.url("/vista", "ruta=%4&" + ruta + "&fondo=0");
  ASSERT_EQ(r.estado, 200) << cuerpo(r);
  EXPECT_EQ(r.tipo, "image/png");
  EXPECT_EQ(cabecera(r, "Cache-Control"), "no-store");
  EXPECT_EQ(r.cuerpo,
            b.estado.motor.preparar_imagen(pruebas::leer(pruebas::fixture("img_margen.png")), false)->png);

  // With fondo=1, img_blanca.png comes back as an empty image with status 422.
  const auto blanca =
      b.url("/vista", "fondo=1&ruta=" + codificar(pruebas::fixture("img_blanca.png").string()));
  EXPECT_EQ(blanca.estado, 422);
  EXPECT_EQ(cuerpo(blanca), "el PDF está dañado: la imagen está vacía");
}

}  // namespace
