// Composing files from pages of open documents, each case a small PDF written
// here, checked with qpdf (structure, objects, encryption) and pdftotext (page
// order), tools that share no code with ours.
#include "composicion.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "armado_pdf.hpp"
#include "comun.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qel_pdf_core::EngineError;
using qel_pdf_core::Res;
using qel_pdf_core::types::DocId;
using qel_pdf_core::types::PaginaRef;
using T = EngineError::Tipo;

constexpr const char* kRecursos = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A document whose pages each show one text, in a flat tree; object numbers
// can be reserved first so that pages and annotations may name each other.
struct Libro {
  pruebas::ArmadoPdf pdf;
  int catalogo = pdf.reservar();
  int arbol = pdf.reservar();
  std::vector<int> hojas;

  int pagina(const std::string& texto, const std::string& extra = "", int numero = 0) {
    if (numero == 0) numero = pdf.reservar();
    const int contenido = pdf.flujo("", "BT /F1 24 Tf 72 700 Td (" + texto + ") Tj ET");
    pdf.poner(numero, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 595 842] /Contents {} 0 R "
                                  "/Resources {} {} >>",
                                  arbol, contenido, kRecursos, extra));
    hojas.push_back(numero);
    return numero;
  }

  std::vector<std::uint8_t> bytes(const std::string& catalogo_extra = "") {
    std::string hijos;
    for (int h : hojas) hijos += fmt::format("{} 0 R ", h);
    pdf.poner(arbol, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", hijos, hojas.size()));
    pdf.poner(catalogo, fmt::format("<< /Type /Catalog /Pages {} 0 R {} >>", arbol, catalogo_extra));
    return pdf.bytes(catalogo);
  }
};

Libro con_paginas(std::initializer_list<std::string> textos) {
  Libro l;
  for (const auto& t : textos) l.pagina(t);
  return l;
}

std::string ref(int numero) { return fmt::format("{} 0 R", numero); }

// The texts of the pages, in order, as pdftotext reads them.
std::vector<std::string> textos(const fs::path& pdf, const std::string& clave = "") {
  const std::string opcion = clave.empty() ? "" : "-upw " + pruebas::citar(clave) + " ";
  const auto salida = pruebas::ejecutar("pdftotext -q " + opcion + pruebas::citar(pdf.string()) + " -");
  std::vector<std::string> paginas;
  std::string actual;
  for (char ch : salida.texto) {
    if (ch == '\f') {
      paginas.push_back(actual);
      actual.clear();
    } else if (!std::isspace(static_cast<unsigned char>(ch))) {
      actual += ch;
    }
  }
  return paginas;
}

// Each page's size and rotation as pdfinfo gives them.
std::vector<std::string> tamanos(const fs::path& pdf) {
  const auto salida = pruebas::ejecutar("pdfinfo -f 1 -l 1000 " + pruebas::citar(pdf.string()));
  static const std::regex tamano(R"(Page +\d+ size: +(.*))"), giro(R"(Page +\d+ rot: +(\d+))");
  std::vector<std::string> paginas;
  std::istringstream lineas(salida.texto);
  for (std::string linea; std::getline(lineas, linea);) {
    std::smatch m;
    if (std::regex_match(linea, m, tamano)) paginas.push_back(m[1]);
    if (std::regex_match(linea, m, giro)) paginas.back() += ", " + m[1].str();
  }
  return paginas;
}

// qpdf finds no fault in the file.
void revisar(const fs::path& pdf, const std::string& clave = "") {
  const std::string opcion = clave.empty() ? "" : "--password=" + pruebas::citar(clave) + " ";
  const auto salida = pruebas::ejecutar("qpdf --check " + opcion + pruebas::citar(pdf.string()));
  EXPECT_EQ(salida.estado, 0) << salida.texto;
  EXPECT_NE(salida.texto.find("No syntax or stream encoding errors found"), std::string::npos) << salida.texto;
  EXPECT_EQ(salida.texto.find("WARNING"), std::string::npos) << salida.texto;
}

// The file as qpdf describes it.
class Qpdf {
 public:
  explicit Qpdf(const fs::path& pdf) {
    const auto salida = pruebas::ejecutar(
        "(qpdf --json --json-key=qpdf --json-key=pages --json-key=outlines --json-key=acroform " +
        pruebas::citar(pdf.string()) + " 2>/dev/null)");
    j_ = json::parse(salida.texto);
  }

  bool existe(const std::string& r) const { return j_["qpdf"][1].contains("obj:" + r); }
  // An object's dictionary or value; a stream's dictionary.
  const json& operator[](const std::string& r) const {
    const json& o = j_["qpdf"][1].at("obj:" + r);
    return o.contains("value") ? o["value"] : o["stream"]["dict"];
  }
  // A direct object is itself; a reference names the object.
  const json& valor(const json& o) const { return o.is_string() && o.get<std::string>().ends_with(" R") ? (*this)[o] : o; }
  const json& catalogo() const { return (*this)[j_["qpdf"][1]["trailer"]["value"]["/Root"]]; }
  std::vector<std::string> paginas() const {
    std::vector<std::string> salida;
    for (const auto& p : j_["pages"]) salida.push_back(p["object"]);
    return salida;
  }
  const json& pagina(std::size_t i) const { return (*this)[paginas().at(i)]; }
  const json& indice() const { return j_["outlines"]; }
  const json& campos() const { return j_["acroform"]["fields"]; }
  // The annotations of page i by their /Contents.
  std::map<std::string, json> anotaciones(std::size_t i) const {
    std::map<std::string, json> salida;
    const json& p = pagina(i);
    if (!p.contains("/Annots")) return salida;
    for (const auto& a : valor(p["/Annots"])) {
      const json& d = valor(a);
      salida[d.value("/Contents", std::string("u:")).substr(2)] = d;
    }
    return salida;
  }

 private:
  json j_;
};

class Componer : public ::testing::Test {
 protected:
  DocId abrir(const std::vector<std::uint8_t>& bytes, const std::string& clave = "") {
    const fs::path ruta = tmp / fmt::format("fuente-{}.pdf", siguiente_);
    pruebas::escribir(ruta, bytes);
    return abrir_ruta(ruta, clave);
  }

  DocId abrir_ruta(const fs::path& ruta, const std::string& clave = "") {
    auto d = qel_pdf_core::doc::Doc::abrir(ruta.string());
    if (!d) throw std::runtime_error(ruta.string() + ": " + d.error().mensaje());
    if (!clave.empty() && !d->desbloquear(clave).value()) throw std::runtime_error("contraseña rechazada");
    const DocId id = siguiente_++;
    estado.docs.emplace(id, std::move(*d));
    return id;
  }

  Res<void> componer(const std::vector<PaginaRef>& paginas, const std::string& nombre = "salida.pdf") {
    return qel_pdf_core::componer::componer(estado, paginas, (tmp / nombre).string());
  }

  fs::path operator/(const std::string& nombre) const { return tmp / nombre; }

  pruebas::Carpeta tmp;
  qel_pdf_core::engine::Estado estado;

 private:
  DocId siguiente_ = 1;
};

TEST_F(Componer, LasPaginasPedidasEnSuOrdenYNadaMas) {
  Libro l = con_paginas({"1", "2", "3"});
  const DocId a = abrir(l.bytes());
  ASSERT_TRUE(componer({{a, 2, 0}, {a, 0, 0}}));
  revisar(*this / "salida.pdf");
  EXPECT_EQ(textos(*this / "salida.pdf"), (std::vector<std::string>{"3", "1"}));
  Qpdf q(*this / "salida.pdf");
  EXPECT_EQ(q.paginas(), (std::vector<std::string>{ref(l.hojas[2]), ref(l.hojas[0])}));
  EXPECT_EQ(q[q.catalogo()["/Pages"]]["/Count"], 2);
  EXPECT_FALSE(q.existe(ref(l.hojas[1]))) << "the page left out is gone";
}

TEST_F(Componer, CadaReferenciaSumaSuGiroYUnaPaginaRepetidaTieneElSuyo) {
  Libro l;
  for (const char* giro : {"/Rotate 0", "/Rotate 270", "", "/Rotate -90", "/Rotate 45", "", "/Rotate /Nada",
                           "/Rotate 2147483647"})
    l.pagina("p", giro);
  const DocId a = abrir(l.bytes());
  const std::vector<PaginaRef> pedidas = {{a, 0, -90}, {a, 1, 180},        {a, 2, 450},        {a, 3, 0}, {a, 4, 0},
                                          {a, 5, 0},   {a, 6, 90},         {a, 7, 2147483647}, {a, 0, 90}};
  ASSERT_TRUE(componer(pedidas));
  revisar(*this / "salida.pdf");
  Qpdf q(*this / "salida.pdf");
  const int esperados[] = {270, 90, 90, 270, 0, 0, 90, 180, 90};
  ASSERT_EQ(q.paginas().size(), std::size(esperados));
  for (std::size_t i = 0; i < std::size(esperados); ++i) EXPECT_EQ(q.pagina(i)["/Rotate"], esperados[i]) << i;
}

TEST_F(Componer, LoHeredadoDelArbolQuedaEnCadaPagina) {
  pruebas::ArmadoPdf pdf;
  const int contenido1 = pdf.flujo("", "BT /F1 24 Tf 20 300 Td (uno) Tj ET");
  const int contenido2 = pdf.flujo("", "BT /F1 24 Tf 20 300 Td (dos) Tj ET");
  const int catalogo = pdf.agregar("<< /Type /Catalog /Pages 4 0 R >>");
  pdf.agregar("<< /Type /Pages /Kids [5 0 R] /Count 2 >>");
  pdf.agregar(fmt::format("<< /Type /Pages /Parent 4 0 R /Kids [6 0 R 7 0 R] /Count 2 /MediaBox [0 0 300 400] "
                          "/Rotate 90 /Resources {} >>",
                          kRecursos));
  pdf.agregar(fmt::format("<< /Type /Page /Parent 5 0 R /Contents {} 0 R >>", contenido1));
  pdf.agregar(fmt::format("<< /Type /Page /Parent 5 0 R /Contents {} 0 R /Rotate 0 >>", contenido2));
  const DocId a = abrir(pdf.bytes(catalogo));
  ASSERT_TRUE(componer({{a, 1, 0}, {a, 0, 90}}));
  revisar(*this / "salida.pdf");
  EXPECT_EQ(textos(*this / "salida.pdf"), (std::vector<std::string>{"dos", "uno"}));
  EXPECT_EQ(tamanos(*this / "salida.pdf"), (std::vector<std::string>{"300 x 400 pts, 0", "300 x 400 pts, 180"}));
}

// A chain of `niveles` intermediate nodes, each with one kid, down to one page.
std::vector<std::uint8_t> cadena_de_nodos(int niveles) {
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.reservar();
  const int contenido = pdf.flujo("", "");
  std::vector<int> nodos;
  for (int i = 0; i < niveles; ++i) nodos.push_back(pdf.reservar());
  const int pagina = pdf.agregar(
      fmt::format("<< /Type /Page /MediaBox [0 0 200 200] /Contents {} 0 R /Resources {} >>", contenido, kRecursos));
  for (int i = 0; i < niveles; ++i) {
    const int hijo = i + 1 < niveles ? nodos[i + 1] : pagina;
    pdf.poner(nodos[i], fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hijo));
  }
  pdf.poner(catalogo, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", nodos[0]));
  return pdf.bytes(catalogo);
}

TEST_F(Componer, UnArbolDePaginasMalFormadoEsCorrupt) {
  const std::string contenido = "<< /Length 0 >>\nstream\n\nendstream";
  const std::string pagina =
      fmt::format("<< /Type /Page /MediaBox [0 0 200 200] /Contents 3 0 R /Resources {} >>", kRecursos);
  struct Caso {
    std::string nombre;
    std::vector<std::uint8_t> pdf;
    std::string texto;  // empty: the composition succeeds
  };
  const Caso casos[] = {
      {"se lista a sí mismo",
       pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 2 0 R] /Count 1 >>",
                                contenido, pagina}),
       "árbol de páginas con ciclos"},
      {"un subárbol dos veces",
       pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>",
                                contenido, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>", pagina}),
       "árbol de páginas con ciclos"},
      {"300 niveles", cadena_de_nodos(300), "árbol de páginas demasiado profundo"},
      {"200 niveles", cadena_de_nodos(200), ""},
  };
  for (const Caso& caso : casos) {
    const DocId a = abrir(caso.pdf);
    auto r = componer({{a, 0, 0}}, caso.nombre + ".pdf");
    if (caso.texto.empty()) {
      EXPECT_TRUE(r) << caso.nombre << ": " << r.error().mensaje();
      revisar(*this / (caso.nombre + ".pdf"));
    } else {
      ASSERT_FALSE(r) << caso.nombre;
      EXPECT_EQ(r.error(), EngineError::corrupt(caso.texto)) << caso.nombre;
      EXPECT_FALSE(fs::exists(*this / (caso.nombre + ".pdf")));
    }
  }
}

}  // namespace
