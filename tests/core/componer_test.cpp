// Composing files from pages of open documents, each case a small PDF written
// here, checked with qpdf (structure, objects, encryption) and pdftotext (page
// order), tools that share no code with ours.
#include "componer/composicion.hpp"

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

constexpr const char* kRecursos =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A document whose pages each show one text, in a flat tree; object numbers
// can be reserved first so that pages and annotations may name each other.
struct Libro {
  // The builder that every object of the document goes through; pages, streams, annotations and
  // the catalog are all numbered by it.
  pruebas::ArmadoPdf pdf;
  // The catalog and the page tree are reserved at construction, before any page, so that each page
  // can name the tree as its /Parent before the tree itself is written by bytes.
  int catalogo = pdf.reservar();
  int arbol = pdf.reservar();
  // Page object numbers in the order pagina was called; bytes lists them as /Kids in this order,
  // so that order is the page order of the file.
  std::vector<int> hojas;

  // A zero `numero` means a fresh number is reserved here. A caller passes a number it reserved
  // earlier when other objects, such as links or name trees, must already name this page.
  int pagina(const std::string& texto, const std::string& extra = "", int numero = 0) {
    if (numero == 0) numero = pdf.reservar();
    // The content stream draws `texto` in 24 pt with the font /F1 from kRecursos, which is what
    // pdftotext later reads back as the page's text.
    const int contenido = pdf.flujo("", "BT /F1 24 Tf 72 700 Td (" + texto + ") Tj ET");
    // `extra` goes inside the page dictionary after /Resources, for example "/Rotate 270" or
    // "/Annots [...]", so tests can add any entry to one page.
    pdf.poner(numero, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 595 842] /Contents {} 0 R "
                                  "/Resources {} {} >>",
                                  arbol, contenido, kRecursos, extra));
    hojas.push_back(numero);
    return numero;
  }

  // The page tree and the catalog are written only here, after all pages exist, because /Kids and
  // /Count depend on the final list in hojas.
  std::vector<std::uint8_t> bytes(const std::string& catalogo_extra = "") {
    std::string hijos;
    for (int h : hojas) hijos += fmt::format("{} 0 R ", h);
    // /Count is the number of direct kids, which equals the page count only because this tree is
    // flat.
    pdf.poner(arbol, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", hijos, hojas.size()));
    // `catalogo_extra` is where tests add /Names, /Outlines, /AcroForm, /OpenAction and similar
    // catalog entries.
    pdf.poner(catalogo, fmt::format("<< /Type /Catalog /Pages {} 0 R {} >>", arbol, catalogo_extra));
    // The catalog's number is handed to the builder, which writes the whole file from it.
    return pdf.bytes(catalogo);
  }
};

// Used where no other object needs to know a page's number ahead of time; one page per text, in
// the list's order.
Libro con_paginas(std::initializer_list<std::string> textos) {
  Libro l;
  for (const auto& t : textos) l.pagina(t);
  return l;
}

// The texts of the pages, in order, as pdftotext reads them.
std::vector<std::string> textos(const fs::path& pdf, const std::string& clave = "") {
  // The user password goes to pdftotext through -upw; an empty `clave` adds no option at all.
  const std::string opcion = clave.empty() ? "" : "-upw " + pruebas::citar(clave) + " ";
  // "-" makes pdftotext write to standard output, and -q keeps its messages out of that output.
  const auto salida = pruebas::ejecutar("pdftotext -q " + opcion + pruebas::citar(pdf.string()) + " -");
  std::vector<std::string> paginas;
  std::string actual;
  // pdftotext ends each page with a form feed. Dropping all whitespace means a text that was laid
  // out with spaces or line breaks still compares as one string. Characters after the last form
  // feed never become an entry.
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
  // Per-page lines are requested for pages 1 to 1000; a page beyond 1000 would not be listed.
  const auto salida = pruebas::ejecutar("pdfinfo -f 1 -l 1000 " + pruebas::citar(pdf.string()));
  // One pattern captures everything after "size:", the other captures the angle after "rot:"; each
  // must match the whole line.
  static const std::regex tamano(R"(Page +\d+ size: +(.*))"), giro(R"(Page +\d+ rot: +(\d+))");
  std::vector<std::string> paginas;
  std::istringstream lineas(salida.texto);
  for (std::string linea; std::getline(lineas, linea);) {
    std::smatch m;
    if (std::regex_match(linea, m, tamano)) paginas.push_back(m[1]);
    // The angle is appended to the size entry read just before it, giving entries like "300 x 400
    // pts, 180". This relies on pdfinfo printing each page's size line before its rotation line.
    if (std::regex_match(linea, m, giro)) paginas.back() += ", " + m[1].str();
  }
  return paginas;
}

// qpdf finds no fault in the file.
void revisar(const fs::path& pdf, const std::string& clave = "") {
  // Same option pattern as in textos, in qpdf's own form --password=.
  const std::string opcion = clave.empty() ? "" : "--password=" + pruebas::citar(clave) + " ";
  const auto salida = pruebas::ejecutar("qpdf --check " + opcion + pruebas::citar(pdf.string()));
  // All three checks must hold. A warning anywhere in the output fails the file even when the exit
  // status and the success phrase both pass.
  EXPECT_EQ(salida.estado, 0) << salida.texto;
  EXPECT_NE(salida.texto.find("No syntax or stream encoding errors found"), std::string::npos)
      << salida.texto;
  EXPECT_EQ(salida.texto.find("WARNING"), std::string::npos) << salida.texto;
}

// The file as qpdf describes it.
class Qpdf {
 public:
  // The output is restricted to the object table, the page list, the outline and the form. Error
  // output is discarded so that only JSON reaches the parser, which throws if the output is not
  // JSON.
  explicit Qpdf(const fs::path& pdf) {
    const auto salida = pruebas::ejecutar(
        "(qpdf --json --json-key=qpdf --json-key=pages --json-key=outlines --json-key=acroform " +
        pruebas::citar(pdf.string()) + " 2>/dev/null)");
    j_ = json::parse(salida.texto);
  }

  // In qpdf's JSON the objects sit in the second element of "qpdf", keyed "obj:" plus a reference
  // such as "4 0 R".
  bool existe(const std::string& r) const { return j_["qpdf"][1].contains("obj:" + r); }
  // Copies, so that a missing key reads as null instead of stopping the test.
  // An object's dictionary or value; a stream's dictionary.
  json operator[](const std::string& r) const {
    // at() throws for an object that is not in the file.
    const json& o = j_["qpdf"][1].at("obj:" + r);
    // A plain object carries "value", while a stream carries its dictionary under "stream" and
    // "dict"; the stream's data is never read here.
    return o.contains("value") ? o["value"] : o["stream"]["dict"];
  }
  // A direct object is itself; a reference names the object.
  json valor(const json& o) const {
    // In qpdf's JSON only references are strings ending in " R"; names such as "/Fit" and text
    // such as "u:es" come back unchanged.
    return o.is_string() && o.get<std::string>().ends_with(" R") ? (*this)[o] : o;
  }
  // The trailer's /Root names the catalog, so this follows that reference.
  json catalogo() const { return (*this)[j_["qpdf"][1]["trailer"]["value"]["/Root"]]; }
  std::vector<std::string> paginas() const {
    std::vector<std::string> salida;
    // qpdf lists pages in document order, each with the reference of its page object.
    for (const auto& p : j_["pages"]) salida.push_back(p["object"]);
    return salida;
  }
  // at() makes an index past the last page throw instead of reading past the list.
  json pagina(std::size_t i) const { return (*this)[paginas().at(i)]; }
  json indice() const { return j_["outlines"]; }
  json campos() const { return j_["acroform"]["fields"]; }
  // What a reference names, however the file numbers its objects: "página N"
  // for its Nth page, "anotación X" for a dictionary whose /Contents is X,
  // "campo X" for one whose /T is X; the reference itself otherwise.
  std::string nombre(const json& r) const {
    const auto lista = paginas();
    if (auto en = std::find(lista.begin(), lista.end(), r); en != lista.end())
      return fmt::format("página {}", en - lista.begin() + 1);
    if (!r.is_string() || !existe(r)) return r.dump();
    const json o = (*this)[r];
    if (o.is_object() && o.contains("/Contents"))
      return "anotación " + o["/Contents"].get<std::string>().substr(2);
    if (o.is_object() && o.contains("/T")) return "campo " + o["/T"].get<std::string>().substr(2);
    return r;
  }
  // `o` with every reference inside it replaced by what it names.
  json nombrado(const json& o) const {
    // Works recursively: references become names, other scalars stay, and arrays and objects are
    // copied with each member renamed. For example ["5 0 R", "/Fit"] becomes ["página 2", "/Fit"]
    // when object 5 is the second page.
    if (o.is_string() && o.get<std::string>().ends_with(" R")) return nombre(o);
    if (!o.is_array() && !o.is_object()) return o;
    json salida = o;
    for (auto& valor : salida) valor = nombrado(valor);
    return salida;
  }
  // How many objects of the file are dictionaries of /Type `tipo`.
  std::size_t de_tipo(const std::string& tipo) const {
    // Only objects given as "value" can count; streams and non-dictionaries give an empty JSON
    // value here. value() with a default keeps a dictionary without /Type from throwing.
    std::size_t n = 0;
    for (const auto& [clave, o] : j_["qpdf"][1].items()) {
      const json d = o.contains("value") ? o["value"] : json();
      n += d.is_object() && d.value("/Type", std::string()) == tipo;
    }
    return n;
  }
  // Whether some object of the file is what `nombre` names.
  bool hay(const std::string& buscado) const {
    // Keys that are not "obj:...", such as the trailer's, are skipped; substr(4) leaves the plain
    // reference that nombre expects.
    for (const auto& [clave, o] : j_["qpdf"][1].items()) {
      if (clave.starts_with("obj:") && nombre(clave.substr(4)) == buscado) return true;
    }
    return false;
  }
  // The annotations of page i by their /Contents.
  std::map<std::string, json> anotaciones(std::size_t i) const {
    // Both /Annots and each of its entries may be direct or a reference, hence the two calls to
    // valor. Annotations without /Contents fall back to "u:", so they all share the key "" and
    // only the last one is kept.
    std::map<std::string, json> salida;
    const json p = pagina(i);
    if (!p.contains("/Annots")) return salida;
    for (const auto& a : valor(p["/Annots"])) {
      const json d = valor(a);
      salida[d.value("/Contents", std::string("u:")).substr(2)] = d;
    }
    return salida;
  }

 private:
  // The parsed qpdf output, kept for the object's lifetime; every accessor reads from it and
  // returns copies.
  json j_;
};

// Each test gets its own state of open documents, a temporary folder for sources and outputs, and
// a second folder for the parts written by componer_nuevo, so tmp.nombres() sees only what the
// tests put into tmp.
class Componer : public ::testing::Test {
 protected:
  // The source file is named after the id it is about to receive, so the first document opened in
  // a test is always fuente-1.pdf.
  DocId abrir(const std::vector<std::uint8_t>& bytes, const std::string& clave = "") {
    const fs::path ruta = tmp / fmt::format("fuente-{}.pdf", siguiente_);
    pruebas::escribir(ruta, bytes);
    return abrir_ruta(ruta, clave);
  }

  DocId abrir_ruta(const fs::path& ruta, const std::string& clave = "") {
    // An opening error becomes an exception carrying the engine's message, so the test stops right
    // there with that text.
    auto d = qel_pdf_core::doc::Doc::abrir(ruta.string());
    if (!d) throw std::runtime_error(ruta.string() + ": " + d.error().mensaje());
    // value() on desbloquear's result gives whether the password was accepted; a rejected password
    // also throws.
    if (!clave.empty() && !d->desbloquear(clave).value()) throw std::runtime_error("contraseña rechazada");
    // Ids start at 1 and grow by one per document, so an id never handed out, such as 99, names no
    // document.
    const DocId id = siguiente_++;
    // componer and componer_nuevo find their sources in estado.docs through these ids.
    estado.docs.emplace(id, std::move(*d));
    return id;
  }

  // Every composition is also made as a split makes its parts, from the
  // source read once into a new document per part: the two files must answer
  // alike and hold the same objects, however these are numbered, which qpdf's
  // QDF form (objects renumbered in the order they are reached) shows.
  Res<void> componer(const std::vector<PaginaRef>& paginas, const std::string& nombre = "salida.pdf") {
    // The output always goes into tmp under `nombre`, so failure cases can check that nothing new
    // appears there.
    auto hecho = qel_pdf_core::componer::componer(estado, paginas, (tmp / nombre).string());
    // A destination that cannot be written is this file's own failure.
    if (!hecho && hecho.error().tipo() == T::Escritura) return hecho;
    auto parte = qel_pdf_core::componer::componer_nuevo(
        estado, paginas, [&](std::size_t k) { return (partes / fmt::format("parte-{}.pdf", k)).string(); });
    // Either both calls succeed and their normalized files must match, or both fail and their
    // errors must be equal.
    EXPECT_EQ(hecho.has_value(), parte.has_value());
    if (hecho && parte) {
      EXPECT_EQ(qdf(tmp / nombre), qdf(*parte));
    } else if (!hecho && !parte) {
      EXPECT_EQ(hecho.error(), parte.error());
    }
    // Only the main result is returned, so tests check it the same way whether or not the
    // comparison found a difference.
    return hecho;
  }

  static std::string qdf(const fs::path& pdf) {
    // --static-id fixes the /ID, --decrypt removes encryption, and disabling object streams writes
    // every object as text, so two files holding the same objects give the same text. Error output
    // is merged in, so a failed run also yields comparable text.
    const auto salida = pruebas::ejecutar("qpdf --qdf --static-id --decrypt --object-streams=disable " +
                                          pruebas::citar(pdf.string()) + " - 2>&1");
    // What tells where each object came from or lies in the file goes.
    static const std::regex origen(R"(%% Original object ID: \d+ \d+\n|\d{10} \d{5} [fn] \n|startxref\n\d+)");
    std::string texto = std::regex_replace(salida.texto, origen, "");
    // The file's path is erased wherever it appears, so two failing runs on different files, such
    // as encrypted ones opened without a password, can still compare equal.
    for (auto en = texto.find(pdf.string()); en != std::string::npos; en = texto.find(pdf.string()))
      texto.erase(en, pdf.string().size());
    // The exit status is prepended, so a run that fails never matches one that succeeds.
    return std::to_string(salida.estado) + "\n" + texto;
  }

  // Lets tests write `*this / "salida.pdf"` for a path inside tmp.
  fs::path operator/(const std::string& nombre) const { return tmp / nombre; }

  pruebas::Carpeta tmp, partes;
  qel_pdf_core::engine::Estado estado;

 private:
  DocId siguiente_ = 1;
};

// In PaginaRef the second field is a 0-based page index and the third a rotation, so {a, 2, 0} and
// {a, 0, 0} give the source's third and first pages: "3" then "1".
TEST_F(Componer, LasPaginasPedidasEnSuOrdenYNadaMas) {
  Libro l = con_paginas({"1", "2", "3"});
  const DocId a = abrir(l.bytes());
  ASSERT_TRUE(componer({{a, 2, 0}, {a, 0, 0}}));
  revisar(*this / "salida.pdf");
  EXPECT_EQ(textos(*this / "salida.pdf"), (std::vector<std::string>{"3", "1"}));
  Qpdf q(*this / "salida.pdf");
  EXPECT_EQ(q.paginas().size(), 2u);
  EXPECT_EQ(q[q.catalogo()["/Pages"]]["/Count"], 2);
  // Page 2 must not survive even as an unreferenced object; counting /Page dictionaries among all
  // the objects checks that.
  EXPECT_EQ(q.de_tipo("/Page"), 2u) << "the page left out is gone";
}

// Each output angle is the page's /Rotate plus the requested one, kept between 0 and 359. For
// example 0 + -90 = 270, 270 + 180 = 450 → 90, no /Rotate plus 450 → 90, and -90 + 0 → 270. Page
// 0, taken a second time with 90, gets 90, independently of its first use.
TEST_F(Componer, CadaReferenciaSumaSuGiroYUnaPaginaRepetidaTieneElSuyo) {
  Libro l;
  for (const char* giro : {"/Rotate 0", "/Rotate 270", "", "/Rotate -90", "/Rotate 45", "", "/Rotate /Nada",
                           "/Rotate 2147483647"})
    l.pagina("p", giro);
  const DocId a = abrir(l.bytes());
  const std::vector<PaginaRef> pedidas = {{a, 0, -90}, {a, 1, 180}, {a, 2, 450},        {a, 3, 0}, {a, 4, 0},
                                          {a, 5, 0},   {a, 6, 90},  {a, 7, 2147483647}, {a, 0, 90}};
  ASSERT_TRUE(componer(pedidas));
  revisar(*this / "salida.pdf");
  Qpdf q(*this / "salida.pdf");
  const int esperados[] = {270, 90, 90, 270, 0, 0, 90, 180, 90};
  ASSERT_EQ(q.paginas().size(), std::size(esperados));
  // The expected angles also cover /Rotate 45 and /Rotate /Nada, which read as 0, and the two
  // largest ints added together, which must not overflow.
  for (std::size_t i = 0; i < std::size(esperados); ++i) EXPECT_EQ(q.pagina(i)["/Rotate"], esperados[i]) << i;
}

TEST_F(Componer, LoHeredadoDelArbolQuedaEnCadaPagina) {
  // This file names objects by fixed numbers (4 to 7), which match only if the builder numbers
  // objects from 1 in the order they are created: two streams, the catalog, two tree nodes and two
  // pages.
  pruebas::ArmadoPdf pdf;
  const int contenido1 = pdf.flujo("", "BT /F1 24 Tf 20 300 Td (uno) Tj ET");
  const int contenido2 = pdf.flujo("", "BT /F1 24 Tf 20 300 Td (dos) Tj ET");
  const int catalogo = pdf.agregar("<< /Type /Catalog /Pages 4 0 R >>");
  pdf.agregar("<< /Type /Pages /Kids [5 0 R] /Count 2 >>");
  // The intermediate node holds /MediaBox, /Rotate 90 and /Resources; neither page has its own box
  // or resources, and only the second overrides the rotation with 0.
  pdf.agregar(
      fmt::format("<< /Type /Pages /Parent 4 0 R /Kids [6 0 R 7 0 R] /Count 2 /MediaBox [0 0 300 400] "
                  "/Rotate 90 /Resources {} >>",
                  kRecursos));
  pdf.agregar(fmt::format("<< /Type /Page /Parent 5 0 R /Contents {} 0 R >>", contenido1));
  pdf.agregar(fmt::format("<< /Type /Page /Parent 5 0 R /Contents {} 0 R /Rotate 0 >>", contenido2));
  const DocId a = abrir(pdf.bytes(catalogo));
  // The "dos" page gets 0 + 0 = 0, and the "uno" page gets its inherited 90 + 90 = 180. Both must
  // show the inherited 300 x 400 box, which proves the inherited values were written onto each
  // page.
  ASSERT_TRUE(componer({{a, 1, 0}, {a, 0, 90}}));
  revisar(*this / "salida.pdf");
  EXPECT_EQ(textos(*this / "salida.pdf"), (std::vector<std::string>{"dos", "uno"}));
  EXPECT_EQ(tamanos(*this / "salida.pdf"),
            (std::vector<std::string>{"300 x 400 pts, 0", "300 x 400 pts, 180"}));
}

// A chain of `niveles` intermediate nodes, each with one kid, down to one page.
std::vector<std::uint8_t> cadena_de_nodos(int niveles) {
  // The catalog is reserved first and the nodes before the page, so nodes[0] is the top of the
  // chain; no node and no page carries /Parent.
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.reservar();
  const int contenido = pdf.flujo("", "");
  std::vector<int> nodos;
  for (int i = 0; i < niveles; ++i) nodos.push_back(pdf.reservar());
  const int pagina = pdf.agregar(fmt::format(
      "<< /Type /Page /MediaBox [0 0 200 200] /Contents {} 0 R /Resources {} >>", contenido, kRecursos));
  for (int i = 0; i < niveles; ++i) {
    // Each node's single kid is the next node, and the last one points at the page.
    const int hijo = i + 1 < niveles ? nodos[i + 1] : pagina;
    pdf.poner(nodos[i], fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hijo));
  }
  pdf.poner(catalogo, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", nodos[0]));
  return pdf.bytes(catalogo);
}

TEST_F(Componer, UnArbolDePaginasMalFormadoEsCorrupt) {
  // A raw stream object of length 0; in every case it is object 3, which the page's /Contents
  // names.
  const std::string contenido = "<< /Length 0 >>\nstream\n\nendstream";
  const std::string pagina =
      fmt::format("<< /Type /Page /MediaBox [0 0 200 200] /Contents 3 0 R /Resources {} >>", kRecursos);
  struct Caso {
    std::string nombre;
    std::vector<std::uint8_t> pdf;
    std::string texto;  // empty: the composition succeeds
  };
  // The first tree lists itself among its kids. The second lists the same subtree twice, which
  // holds no cycle yet reaches one page twice, and is expected to give the same message. A plain
  // chain of 200 nodes must still compose.
  const Caso casos[] = {
      {"se lista a sí mismo",
       pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [4 0 R 2 0 R] /Count 1 >>", contenido, pagina}),
       "árbol de páginas con ciclos"},
      {"un subárbol dos veces",
       pruebas::pdf_de_objetos({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>", contenido,
                                "<< /Type /Pages /Kids [5 0 R] /Count 1 >>", pagina}),
       "árbol de páginas con ciclos"},
      {"200 niveles", cadena_de_nodos(200), ""},
  };
  for (const Caso& caso : casos) {
    const DocId a = abrir(caso.pdf);
    // Each case writes to its own name, so the check that no file exists looks only at this case's
    // output.
    auto r = componer({{a, 0, 0}}, caso.nombre + ".pdf");
    if (caso.texto.empty()) {
      // gtest builds the message only when the check fails, so r.error() is read only when r holds
      // an error.
      EXPECT_TRUE(r) << caso.nombre << ": " << r.error().mensaje();
      revisar(*this / (caso.nombre + ".pdf"));
    } else {
      ASSERT_FALSE(r) << caso.nombre;
      EXPECT_EQ(r.error(), EngineError::corrupt(caso.texto)) << caso.nombre;
      EXPECT_FALSE(fs::exists(*this / (caso.nombre + ".pdf")));
    }
  }
}

// A stream whose /Length claims 10^12 bytes, in an AES-256 copy that the
// composition writes again: MuPDF reads that length as a negative int and
// asks for 2^64 bytes. The request fails as a lack of memory would, nothing
// is written, and the process goes on.
TEST_F(Componer, UnFlujoQueDiceMedirUnBillonDeBytesNoTerminaElProceso) {
  const std::string contenido = "BT /F1 24 Tf 50 100 Td (Hola) Tj ET";
  // Four objects: catalog, tree, page and content stream, with /Length set to the real size of the
  // content.
  const auto plano = pruebas::pdf_de_objetos(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources {} >>",
                   kRecursos),
       fmt::format("<< /Length {} >>\nstream\n{}\nendstream", contenido.size(), contenido)});
  pruebas::escribir(*this / "plano.pdf", plano);
  // The empty user password lets the encrypted copy open below without any password; "dueno" is
  // only the owner password.
  const auto r = pruebas::ejecutar(fmt::format("qpdf --encrypt '' dueno 256 -- {} {}",
                                               pruebas::citar((*this / "plano.pdf").string()),
                                               pruebas::citar((*this / "cifrado.pdf").string())));
  ASSERT_EQ(r.estado, 0) << r.texto;
  std::string bytes = pruebas::leer_texto(*this / "cifrado.pdf");
  // The search starts at "4 0 obj", the content stream, and finds its /Length. Adding 8 skips
  // "/Length" and the space after it, and `fin` stops at the first character that is not a digit,
  // so the whole old entry is replaced.
  const std::size_t flujo = bytes.find("/Length", bytes.find("4 0 obj"));
  const std::size_t fin = bytes.find_first_not_of("0123456789", flujo + 8);
  bytes.replace(flujo, fin - flujo, "/Length 1000000000000");
  const DocId a = abrir(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // Only the failure is checked, not its kind, together with the absence of any output.
  ASSERT_FALSE(componer({{a, 0, 0}}, "largo.pdf"));
  EXPECT_FALSE(fs::exists(*this / "largo.pdf"));
}

TEST_F(Componer, LosEnlacesLlevanSoloAPaginasQueQuedan) {
  Libro l;
  // Page numbers are reserved before any destination or annotation is written, because those must
  // name the pages first.
  const int p1 = l.pdf.reservar(), p2 = l.pdf.reservar(), p3 = l.pdf.reservar();
  const std::string a2 = fmt::format("[{} 0 R /Fit]", p2), a3 = fmt::format("[{} 0 R /Fit]", p3);
  // A name tree 70 levels deep; the node at depth k names (Hk).
  std::vector<int> hondos;
  // Reserved first, so each node can name its kid before the kid is written. Every node maps its
  // own name to page 2 with /Fit.
  for (int i = 0; i < 70; ++i) hondos.push_back(l.pdf.reservar());
  for (int i = 0; i < 70; ++i) {
    const std::string hijos = i + 1 < 70 ? fmt::format("/Kids [{} 0 R]", hondos[i + 1]) : "";
    l.pdf.poner(hondos[i], fmt::format("<< /Names [(H{}) {}] {} >>", i + 1, a2, hijos));
  }
  // Cadena3 maps to a dictionary whose /D is an explicit destination, and Cadena4 nests /D three
  // dictionaries deep. Doble is also defined in hoja2 with another page, and Viejo also sits in
  // the catalog's own /Dests.
  const int hoja1 =
      l.pdf.agregar(fmt::format("<< /Names [(Cadena3) << /D [{} 0 R /XYZ 0 0 0] >> (Cadena4) << /D << /D << "
                                "/D {} >> >> >> (Cap2) {} (Cap3) "
                                "{} (Doble) {} (Viejo) {}] >>",
                                p2, a2, a2, a3, a2, a3));
  const int hoja2 = l.pdf.agregar(fmt::format("<< /Names [(Doble) {}] >>", a3));
  // Marks as the test expects them. Kept: a, c, f, g, h64, i, k, l, n, o. Dropped: b and d (page
  // 3), e (its /A goes to page 3 even though its /Dest is page 2), h65 (one level past h64), j
  // (the thrice-nested /D), and m (Doble, defined twice with different pages).
  const std::string enlaces[][2] = {
      {"a", "/Dest /Cap2"},
      {"b", "/Dest (Cap3)"},
      {"c", "/A << /S /URI /URI (https://ejemplo.org) >>"},
      {"d", "/A << /S /GoTo /D " + a3 + " >>"},
      {"e", "/Dest " + a2 + " /A << /S /GoTo /D " + a3 + " >>"},
      {"f", ""},
      {"g", "/A << /S /GoTo /D /Cap2 >>"},
      {"h64", "/Dest /H64"},
      {"h65", "/Dest /H65"},
      {"i", "/Dest /Cadena3"},
      {"j", "/Dest /Cadena4"},
      {"k", "/Dest [5 /XYZ 0 0 0]"},
      {"m", "/Dest /Doble"},
      {"n", "/Dest /Viejo"},
      {"o", "/A << /S /Launch /F (otro.pdf) >>"},
  };
  std::string anotaciones;
  for (const auto& [marca, resto] : enlaces)
    anotaciones +=
        fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Contents ({}) {} >> ", marca, resto);
  // A text annotation, not a link, that carries a GoTo action to page 3; it is expected to stay
  // without that action.
  anotaciones +=
      "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (l) /A << /S /GoTo /D " + a3 + " >> >>";
  // Page 1 takes the number reserved for it, the one the destinations written above already name.
  l.pagina("1", "/Annots [" + anotaciones + "]", p1);
  l.pagina("2", "", p2);
  l.pagina("3", "", p3);
  const DocId a = abrir(
      l.bytes(fmt::format("/Names << /Dests << /Kids [{} 0 R {} 0 R {} 0 R] >> >> /Dests << /Viejo {} >>",
                          hoja1, hoja2, hondos[0], a2)));
  // Pages 1 and 2 are taken and page 3 is left out, so whatever leads only to page 3 must go.
  ASSERT_TRUE(componer({{a, 0, 0}, {a, 1, 0}}));
  revisar(*this / "salida.pdf");
  Qpdf q(*this / "salida.pdf");
  const auto quedan = q.anotaciones(0);
  std::vector<std::string> marcas;
  for (const auto& [marca, anotacion] : quedan) {
    marcas.push_back(marca);
    // Every annotation that stays must point back, through /P, at the output's first page.
    EXPECT_EQ(q.nombre(anotacion["/P"]), "página 1") << marca;
  }
  EXPECT_EQ(marcas, (std::vector<std::string>{"a", "c", "f", "g", "h64", "i", "k", "l", "n", "o"}));
  const json a2_json = json::array({"página 2", "/Fit"});
  EXPECT_EQ(q.nombrado(quedan.at("a")["/Dest"]), a2_json) << "a name becomes the explicit destination";
  EXPECT_EQ(q.nombrado(q.valor(quedan.at("g")["/A"])["/D"]), a2_json);
  EXPECT_EQ(q.nombrado(quedan.at("h64")["/Dest"]), a2_json);
  EXPECT_EQ(q.nombrado(quedan.at("i")["/Dest"]), json::array({"página 2", "/XYZ", 0, 0, 0}));
  // A destination that gives its page as the integer 5 rather than a reference is kept unchanged.
  EXPECT_EQ(quedan.at("k")["/Dest"], json::array({5, "/XYZ", 0, 0, 0}));
  EXPECT_EQ(q.nombrado(quedan.at("n")["/Dest"]), a2_json) << "the catalog's /Dests wins over the name tree";
  EXPECT_EQ(q.valor(quedan.at("c")["/A"])["/S"], "/URI");
  EXPECT_FALSE(quedan.at("l").contains("/A")) << "an annotation that is not a link stays without its action";
}

TEST_F(Componer, LaAccionDeApertura) {
  struct Caso {
    // The markers are replaced by `poner` with the page's real object number before the catalog is
    // written.
    std::string apertura;  // %2 and %3: explicit destinations of pages 2 and 3
    std::optional<std::string> queda;
  };
  const Caso casos[] = {
      {"%3", std::nullopt},
      {"%2", "%2"},
      {"<< /S /GoTo /D /Cap3 >>", std::nullopt},
      {"<< /S /GoTo /D /Cap2 >>", "<< /S /GoTo /D %2 >>"},
      {"<< /S /GoTo >>", std::nullopt},
      {"<< /S /JavaScript /JS (app.alert 1) >>", "<< /S /JavaScript /JS (app.alert 1) >>"},
  };
  for (const Caso& caso : casos) {
    // A fresh source for every case, so each one gets its own file and DocId.
    Libro l = con_paginas({"1", "2", "3"});
    auto poner = [&](std::string texto) {
      // Each two-character marker is replaced by "[N 0 R /Fit]". The search restarts from the
      // start each time, and this ends because the replacement holds no '%'.
      for (auto [marca, pagina] : {std::pair{"%2", l.hojas[1]}, {"%3", l.hojas[2]}}) {
        for (auto at = texto.find(marca); at != std::string::npos; at = texto.find(marca))
          texto.replace(at, 2, fmt::format("[{} 0 R /Fit]", pagina));
      }
      return texto;
    };
    const DocId a =
        abrir(l.bytes(fmt::format("/Names << /Dests << /Names [(Cap2) {} (Cap3) {}] >> >> /OpenAction {}",
                                  poner("%2"), poner("%3"), poner(caso.apertura))));
    ASSERT_TRUE(componer({{a, 0, 0}, {a, 1, 0}})) << caso.apertura;
    revisar(*this / "salida.pdf");
    const json catalogo = Qpdf(*this / "salida.pdf").catalogo();
    if (!caso.queda) {
      EXPECT_FALSE(catalogo.contains("/OpenAction")) << caso.apertura;
      continue;
    }
    // The expected value, as qpdf writes it, from a file that holds it.
    Libro esperado = con_paginas({"1", "2", "3"});
    // The expected file has three pages where the output has two, but nombrado turns references
    // into "página N", so page 2 reads the same in both even though the object numbers differ.
    pruebas::escribir(*this / "esperado.pdf", esperado.bytes("/OpenAction " + poner(*caso.queda)));
    const Qpdf q(*this / "salida.pdf"), esperada(*this / "esperado.pdf");
    EXPECT_EQ(q.nombrado(catalogo["/OpenAction"]), esperada.nombrado(esperada.catalogo()["/OpenAction"]))
        << caso.apertura;
  }
}

TEST_F(Componer, ElCatalogoPierdeLoQueNoSigueAUnaParteDeLasPaginas) {
  Libro l = con_paginas({"1", "2", "3"});
  // An embedded file stream holding "hola", reached through a file specification that both
  // /EmbeddedFiles and /AF name.
  const int datos = l.pdf.flujo("/Type /EmbeddedFile", "hola");
  const int archivo =
      l.pdf.agregar(fmt::format("<< /Type /Filespec /F (a.txt) /EF << /F {} 0 R >> >>", datos));
  // Positional arguments: {0} is the file specification and {1} is page 2. The catalog also gets
  // entries tied to pages (/Dests, the structure tree, /PageLabels, /Threads, /Perms) and one that
  // is not (/Lang).
  const DocId a = abrir(l.bytes(fmt::format(
      "/Names << /EmbeddedFiles << /Names [(a.txt) {0} 0 R] >> /Dests << /Names [(Cap2) [{1} 0 R /Fit]] >> "
      "/Pages << /Names [] >> /Templates << /Names [] >> >> /AF [{0} 0 R] /Dests << /Cap2 [{1} 0 R /Fit] >> "
      "/StructTreeRoot << /Type /StructTreeRoot >> /MarkInfo << /Marked true >> /PageLabels << /Nums [0 << "
      "/S /r >>] "
      ">> /Threads [] /Perms << >> /Lang (es)",
      archivo, l.hojas[1])));
  struct Caso {
    std::vector<PaginaRef> paginas;
    bool adjuntos;
  };
  // Taking all three pages, in either order, keeps the attachments. Taking only the first two
  // drops both /EmbeddedFiles and /AF.
  const Caso casos[] = {{{{a, 0, 0}, {a, 1, 0}, {a, 2, 0}}, true},
                        {{{a, 2, 0}, {a, 1, 0}, {a, 0, 0}}, true},
                        {{{a, 0, 0}, {a, 1, 0}}, false}};
  for (const Caso& caso : casos) {
    // Each case writes salida.pdf again, and the checks that follow read the file just written.
    ASSERT_TRUE(componer(caso.paginas));
    revisar(*this / "salida.pdf");
    Qpdf q(*this / "salida.pdf");
    const json catalogo = q.catalogo();
    for (const char* clave : {"/Dests", "/StructTreeRoot", "/MarkInfo", "/PageLabels", "/Threads", "/Perms"})
      EXPECT_FALSE(catalogo.contains(clave)) << clave;
    EXPECT_EQ(catalogo["/Lang"], "u:es") << "what does not depend on the pages stays";
    const json nombres = q.valor(catalogo["/Names"]);
    // The page-tied name trees go in every case, even when all pages are taken.
    EXPECT_FALSE(nombres.contains("/Dests") || nombres.contains("/Pages") || nombres.contains("/Templates"));
    EXPECT_EQ(nombres.contains("/EmbeddedFiles"), caso.adjuntos);
    EXPECT_EQ(catalogo.contains("/AF"), caso.adjuntos);
  }
}

TEST_F(Componer, LasAnotacionesNoApuntanAOtrasQueSeFueron) {
  Libro l;
  const int p1 = l.pdf.reservar(), p2 = l.pdf.reservar(), p3 = l.pdf.reservar();
  // Numbers are reserved before any annotation is written, because annotations name one another in
  // both directions.
  const int t1 = l.pdf.reservar(), pop1 = l.pdf.reservar(), r1 = l.pdf.reservar(), pop2 = l.pdf.reservar();
  const int w1 = l.pdf.reservar(), campo = l.pdf.reservar(), t2 = l.pdf.reservar();
  const int x3 = l.pdf.reservar(), t3 = l.pdf.reservar(), pop3 = l.pdf.reservar();
  auto anotacion = [&](int n, const std::string& marca, const std::string& resto) {
    l.pdf.poner(n, fmt::format("<< /Type /Annot /Rect [0 0 9 9] /Contents ({}) {} >>", marca, resto));
  };
  // t1 and its popup pop1 both sit on page 1. r1, on page 1, replies to x3 on page 3. pop2, on
  // page 1, has its parent t3 on page 3. t2, on page 2, has its popup pop3 on page 3.
  anotacion(t1, "t1", fmt::format("/Subtype /Text /Popup {} 0 R", pop1));
  anotacion(pop1, "pop1", fmt::format("/Subtype /Popup /Parent {} 0 R", t1));
  anotacion(r1, "r1", fmt::format("/Subtype /Text /IRT {} 0 R", x3));
  anotacion(pop2, "pop2", fmt::format("/Subtype /Popup /Parent {} 0 R", t3));
  // w1 is a widget whose /Parent is a form field, not an annotation; the field is named in
  // /AcroForm below.
  anotacion(w1, "w1", fmt::format("/Subtype /Widget /Parent {} 0 R", campo));
  l.pdf.poner(campo, fmt::format("<< /FT /Tx /T (campo) /Kids [{} 0 R] >>", w1));
  anotacion(t2, "t2", fmt::format("/Subtype /Text /Popup {} 0 R", pop3));
  anotacion(x3, "x3", "/Subtype /Text");
  anotacion(t3, "t3", "/Subtype /Text");
  anotacion(pop3, "pop3", fmt::format("/Subtype /Popup /Parent {} 0 R", t2));
  // The trailing null and 7 are entries that are not annotations; the page is expected to keep
  // only its five real annotations.
  l.pagina("1", fmt::format("/Annots [{} 0 R {} 0 R {} 0 R {} 0 R {} 0 R null 7]", t1, pop1, r1, pop2, w1),
           p1);
  l.pagina("2", fmt::format("/Annots [{} 0 R]", t2), p2);
  l.pagina("3", fmt::format("/Annots [{} 0 R {} 0 R {} 0 R]", x3, t3, pop3), p3);
  const DocId a = abrir(l.bytes(fmt::format("/AcroForm << /Fields [{} 0 R] >>", campo)));
  ASSERT_TRUE(componer({{a, 0, 0}, {a, 1, 0}}));
  revisar(*this / "salida.pdf");
  Qpdf q(*this / "salida.pdf");
  const auto en1 = q.anotaciones(0), en2 = q.anotaciones(1);
  ASSERT_EQ(en1.size(), 5u);
  for (const auto& [marca, anotacion] : en1) EXPECT_EQ(q.nombre(anotacion["/P"]), "página 1") << marca;
  EXPECT_EQ(q.nombre(en1.at("t1")["/Popup"]), "anotación pop1");
  EXPECT_EQ(q.nombre(en1.at("pop1")["/Parent"]), "anotación t1");
  // Links into pages that went are removed, and an annotation that depends on one that went is
  // removed too.
  EXPECT_FALSE(en1.at("r1").contains("/IRT")) << "a reply to an annotation that went stays, without /IRT";
  EXPECT_FALSE(en1.at("pop2").contains("/Parent"));
  EXPECT_EQ(q.nombre(en1.at("w1")["/Parent"]), "campo campo") << "a widget's field is no annotation";
  ASSERT_EQ(en2.size(), 1u);
  EXPECT_EQ(q.nombre(en2.at("t2")["/P"]), "página 2");
  EXPECT_FALSE(en2.at("t2").contains("/Popup"));
  // The page-3 annotations must not be copied at all, not even as unreferenced objects reached
  // through r1, pop2 or t2.
  for (const char* marca : {"x3", "t3", "pop3"}) EXPECT_FALSE(q.hay(std::string("anotación ") + marca));

  // A page twice: the second is a page of its own that shares the content,
  // without the form's widget, with copies of the other annotations.
  ASSERT_TRUE(componer({{a, 0, 0}, {a, 0, 90}}, "dos_veces.pdf"));
  revisar(*this / "dos_veces.pdf");
  EXPECT_EQ(textos(*this / "dos_veces.pdf"), (std::vector<std::string>{"1", "1"}));
  Qpdf dos(*this / "dos_veces.pdf");
  const auto paginas = dos.paginas();
  // The repeated page gets its own page object, with a /Rotate of 0 + 90 and a /Contents equal to
  // the first one's, so the content is shared and not copied.
  ASSERT_EQ(paginas.size(), 2u);
  EXPECT_NE(paginas[0], paginas[1]);
  EXPECT_EQ(dos.pagina(0)["/Contents"], dos.pagina(1)["/Contents"]);
  EXPECT_EQ(dos.pagina(1)["/Rotate"], 90);
  const auto copias = dos.anotaciones(1);
  std::vector<std::string> marcas;
  // Keyed by /Contents in map order; w1 is missing because a widget cannot belong to two pages of
  // one field.
  for (const auto& [marca, anotacion] : copias) {
    marcas.push_back(marca);
    EXPECT_EQ(anotacion["/P"], paginas[1]) << marca;
  }
  EXPECT_EQ(marcas, (std::vector<std::string>{"pop1", "pop2", "r1", "t1"}));
  // No /Annots entry of the second page equals any entry of the first, so every annotation there
  // is a separate object.
  for (const json& a : dos.valor(dos.pagina(1)["/Annots"])) {
    for (const json& b : dos.valor(dos.pagina(0)["/Annots"])) EXPECT_NE(a, b);
  }
}

TEST_F(Componer, ElFormularioGuardaSoloLosCamposConWidgetEnPaginasQueQuedan) {
  Libro l;
  const int p1 = l.pdf.reservar(), p2 = l.pdf.reservar(), p3 = l.pdf.reservar();
  // radio has two widgets, w1 on page 1 and w3 on page 3. solo and c1 are fields merged with their
  // widgets, on pages 3 and 1.
  const int radio = l.pdf.reservar(), w1 = l.pdf.reservar(), w3 = l.pdf.reservar();
  const int solo = l.pdf.reservar(), c1 = l.pdf.reservar();
  l.pdf.poner(radio, fmt::format("<< /FT /Btn /Ff 49152 /T (radio) /Kids [{} 0 R {} 0 R] >>", w1, w3));
  const std::string widget = "/Type /Annot /Subtype /Widget /Rect [0 0 9 9]";
  l.pdf.poner(w1, fmt::format("<< {} /Parent {} 0 R >>", widget, radio));
  l.pdf.poner(w3, fmt::format("<< {} /Parent {} 0 R >>", widget, radio));
  l.pdf.poner(solo, fmt::format("<< {} /FT /Tx /T (solo) >>", widget));
  l.pdf.poner(c1, fmt::format("<< {} /FT /Tx /T (c1) >>", widget));
  // A field tree 40 levels deep whose widget lies on a kept page: too deep.
  std::vector<int> hondo;
  // 41 objects: hondo[0] to hondo[39] each hold the next as their single kid, and hondo[40] is the
  // widget on page 1.
  for (int i = 0; i <= 40; ++i) hondo.push_back(l.pdf.reservar());
  for (int i = 0; i < 40; ++i)
    l.pdf.poner(hondo[i], fmt::format("<< /T (n{}) /Kids [{} 0 R] >>", i, hondo[i + 1]));
  l.pdf.poner(hondo[40], fmt::format("<< {} /FT /Tx >>", widget));
  l.pagina("1", fmt::format("/Annots [{} 0 R {} 0 R {} 0 R]", w1, c1, hondo[40]), p1);
  l.pagina("2", "", p2);
  l.pagina("3", fmt::format("/Annots [{} 0 R {} 0 R]", w3, solo), p3);
  // /CO lists solo and c1. /XFA and /NeedsRendering are expected to go, while /DA stays.
  const DocId a = abrir(l.bytes(fmt::format(
      "/AcroForm << /Fields [{0} 0 R {1} 0 R {2} 0 R {3} 0 R] /CO [{1} 0 R {2} 0 R] /XFA [(x) 1 0 R] "
      "/NeedsRendering true /DA (/Helv 0 Tf 0 g) >>",
      radio, solo, c1, hondo[0])));
  ASSERT_TRUE(componer({{a, 0, 0}, {a, 1, 0}}));
  revisar(*this / "salida.pdf");
  Qpdf q(*this / "salida.pdf");
  json forma = q.valor(q.catalogo()["/AcroForm"]);
  // With pages 1 and 2 only, the fields kept are those with a widget on page 1: radio (cut down to
  // w1) and c1. solo is on page 3, and the deep field is too deep.
  EXPECT_EQ(q.nombrado(forma["/Fields"]), json::array({"campo radio", "campo c1"}));
  const json radio_queda = q[forma["/Fields"][0]];
  ASSERT_EQ(radio_queda["/Kids"].size(), 1u);
  EXPECT_EQ(q.nombre(q[radio_queda["/Kids"][0]]["/P"]), "página 1")
      << "the radio group keeps its widget on page 1";
  // /CO keeps only the fields that remain, so c1 but not solo.
  EXPECT_EQ(q.nombrado(forma["/CO"]), json::array({"campo c1"}));
  EXPECT_FALSE(forma.contains("/XFA") || forma.contains("/NeedsRendering"));
  EXPECT_EQ(forma["/DA"], "u:/Helv 0 Tf 0 g");

  // Page 3 alone keeps radio, through w3, and solo. Page 2 alone has no widget, so the result has
  // no /AcroForm at all.
  ASSERT_TRUE(componer({{a, 2, 0}}, "solo3.pdf"));
  ASSERT_TRUE(componer({{a, 1, 0}}, "sin_campos.pdf"));
  revisar(*this / "sin_campos.pdf");
  EXPECT_FALSE(Qpdf(*this / "sin_campos.pdf").catalogo().contains("/AcroForm"));
  Qpdf solo3(*this / "solo3.pdf");
  EXPECT_EQ(solo3.nombrado(solo3.valor(solo3.catalogo()["/AcroForm"])["/Fields"]),
            json::array({"campo radio", "campo solo"}));
}

// One page with top-level text fields named `nombres`, and a form with `resto`.
std::vector<std::uint8_t> con_campos(const std::string& texto, const std::vector<std::string>& nombres,
                                     const std::string& resto) {
  Libro l;
  // The page is reserved first so each widget's /P can name it. The same list `campos` fills both
  // /Annots and /Fields, so the two list the same objects in the same order.
  const int pagina = l.pdf.reservar();
  std::string campos;
  for (const std::string& nombre : nombres) {
    campos += fmt::format("{} 0 R ",
                          l.pdf.agregar(fmt::format(
                              "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /FT /Tx /T ({}) /P {} 0 R >>",
                              nombre, pagina)));
  }
  l.pagina(texto, "/Annots [" + campos + "]", pagina);
  return l.bytes(fmt::format("/AcroForm << /Fields [{}] {} >>", campos, resto));
}

TEST_F(Componer, AlJuntarLosFormulariosSeHacenUnoYLosNombresRepetidosSeNumeran) {
  // The three sources give a: Nombre, A; b: Nombre, "A (2)"; c: Nombre, A. d has no form.
  const DocId a =
      abrir(con_campos("A", {"Nombre", "A"},
                       "/SigFlags 1 /NeedAppearances true /DA (/Helv 0 Tf) /DR << /Font << /Helv << "
                       "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
  const DocId b =
      abrir(con_campos("B", {"Nombre", "A (2)"},
                       "/SigFlags 2 /DA (/Cour 0 Tf) /DR << /Font << /Helv << /Type /Font /Subtype "
                       "/Type1 /BaseFont /Courier >> /Cour << /Type /Font /Subtype /Type1 /BaseFont "
                       "/Courier >> >> >>"));
  const DocId c = abrir(con_campos("C", {"Nombre", "A"}, "/SigFlags 2.0 /NeedAppearances /No"));
  const DocId d = abrir(con_paginas({"D"}).bytes());
  ASSERT_TRUE(componer({{a, 0, 0}, {b, 0, 0}, {c, 0, 0}, {d, 0, 0}}));
  revisar(*this / "salida.pdf");
  EXPECT_EQ(textos(*this / "salida.pdf"), (std::vector<std::string>{"A", "B", "C", "D"}));
  Qpdf q(*this / "salida.pdf");
  std::vector<std::string> nombres;
  for (const json& campo : q.campos()) nombres.push_back(campo["fullname"]);
  // Traced: b's Nombre clashes, so it becomes "Nombre (2)". b's "A (2)" clashes with nothing yet
  // and keeps its name. c's Nombre becomes "Nombre (3)". c's A finds both A and "A (2)" taken, so
  // it becomes "A (3)".
  EXPECT_EQ(nombres, (std::vector<std::string>{"Nombre", "A", "Nombre (2)", "A (2)", "Nombre (3)", "A (3)"}));
  json forma = q.valor(q.catalogo()["/AcroForm"]);
  // The flags are combined, 1 from a and 2 from b giving 3. c's 2.0 is a real number, not an
  // integer.
  EXPECT_EQ(forma["/SigFlags"], 3);
  // One source's true makes the result true; c's /No is not a boolean.
  EXPECT_EQ(forma["/NeedAppearances"], true);
  EXPECT_EQ(forma["/DA"], "u:/Helv 0 Tf") << "the first source's wins";
  json fuentes = q.valor(q.valor(forma["/DR"])["/Font"]);
  // A /DR font name found in more than one source keeps the first one's font, so /Helv stays
  // Helvetica. A name only b has, /Cour, is added.
  EXPECT_EQ(q.valor(fuentes["/Helv"])["/BaseFont"], "/Helvetica");
  EXPECT_EQ(q.valor(fuentes["/Cour"])["/BaseFont"], "/Courier");
  for (std::size_t i = 0; i < 3; ++i) {
    // Each widget's /P must name the output page that now holds it.
    for (const auto& [marca, widget] : q.anotaciones(i)) EXPECT_EQ(widget["/P"], q.paginas()[i]);
  }

  // A source whose only field lies on a page that is not taken.
  Libro l;
  // Source e has two pages, and its only field's widget is on the second, which is not taken.
  const int p2 = l.pdf.reservar();
  const int campo = l.pdf.agregar(
      fmt::format("<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /FT /Tx /T (Nombre) /P {} 0 R >>", p2));
  l.pagina("E1");
  l.pagina("E2", fmt::format("/Annots [{} 0 R]", campo), p2);
  const DocId e =
      abrir(l.bytes(fmt::format("/AcroForm << /Fields [{} 0 R] /SigFlags 3 /DA (/Helv 0 Tf) >>", campo)));
  ASSERT_TRUE(componer({{d, 0, 0}, {e, 0, 0}}, "sin_forma.pdf"));
  revisar(*this / "sin_forma.pdf");
  // Because no field of e survives, its /SigFlags and /DA give the result no form either.
  EXPECT_FALSE(Qpdf(*this / "sin_forma.pdf").catalogo().contains("/AcroForm"));
}

// Writes an outline whose entries are (title, the rest of the item's
// dictionary, children); the result is the /Outlines dictionary's number.
struct Item {
  std::string titulo;
  std::string resto;
  std::vector<Item> hijos;
};

// Numbers for all siblings are reserved before any is written, so /Prev and /Next can name a
// sibling that comes later. Children are written recursively under their parent's number. The
// result is the first and last sibling.
std::pair<int, int> items(pruebas::ArmadoPdf& pdf, int padre, const std::vector<Item>& lista) {
  std::vector<int> numeros;
  for (std::size_t i = 0; i < lista.size(); ++i) numeros.push_back(pdf.reservar());
  for (std::size_t i = 0; i < lista.size(); ++i) {
    std::string cuerpo =
        fmt::format("<< /Title ({}) /Parent {} 0 R {}", lista[i].titulo, padre, lista[i].resto);
    if (i > 0) cuerpo += fmt::format(" /Prev {} 0 R", numeros[i - 1]);
    if (i + 1 < lista.size()) cuerpo += fmt::format(" /Next {} 0 R", numeros[i + 1]);
    if (!lista[i].hijos.empty()) {
      auto [primero, ultimo] = items(pdf, numeros[i], lista[i].hijos);
      // /Count is the number of direct children; being positive, it marks the item open.
      cuerpo += fmt::format(" /First {} 0 R /Last {} 0 R /Count {}", primero, ultimo, lista[i].hijos.size());
    }
    pdf.poner(numeros[i], cuerpo + " >>");
  }
  return {numeros.front(), numeros.back()};
}

int indice(pruebas::ArmadoPdf& pdf, const std::vector<Item>& lista) {
  // The root is reserved before its items, so every top-level item can name it as /Parent.
  const int raiz = pdf.reservar();
  auto [primero, ultimo] = items(pdf, raiz, lista);
  pdf.poner(raiz, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", primero, ultimo,
                              lista.size()));
  return raiz;
}

// Each entry of qpdf's outline as "title -> page from 1" (0: none), nested
// entries after their parent, indented.
std::vector<std::string> entradas(const json& lista, const std::string& sangria = "") {
  std::vector<std::string> salida;
  for (const json& e : lista) {
    // qpdf's outline JSON gives each entry's title, the 1-based page of its destination (null when
    // there is none), and its kids. Each level adds two spaces, as in "  E2.1 -> 2".
    salida.push_back(fmt::format("{}{} -> {}", sangria, e["title"].get<std::string>(),
                                 e["destpageposfrom1"].is_null() ? 0 : e["destpageposfrom1"].get<int>()));
    for (auto& h : entradas(e["kids"], sangria + "  ")) salida.push_back(h);
  }
  return salida;
}

TEST_F(Componer, ElIndiceSigueALasPaginas) {
  Libro l;
  const int p1 = l.pdf.reservar(), p2 = l.pdf.reservar(), p3 = l.pdf.reservar();
  auto a = [](int p) { return fmt::format("/Dest [{} 0 R /XYZ 0 800 null]", p); };
  const int raiz = indice(l.pdf, {
                                     {"E1", a(p1), {}},
                                     {"E2", a(p2), {{"E2.1", a(p1), {}}}},
                                     {"E3", a(p3), {{"C1", a(p1), {}}, {"C2", a(p2), {}}}},
                                     {"Web", "/A << /S /URI /URI (https://ejemplo.org/a) >>", {}},
                                     {"Nada", "/Dest /NoExiste", {}},
                                     {"Ultima", "/A << /S /Named /N /LastPage >>", {}},
                                     {"Suelta", "/Dest [999 0 R /Fit]", {}},
                                     {"Carpeta", "", {{"F3", a(p3), {}}}},
                                     {"Carpeta2", "", {{"F1", a(p1), {}}}},
                                 });
  l.pagina("1", "", p1);
  l.pagina("2", "", p2);
  l.pagina("3", "", p3);
  const DocId d = abrir(l.bytes(fmt::format("/Outlines {} 0 R", raiz)));
  // The pages are taken in the order 2, 1, so the source's page 2 becomes page 1 and page 1
  // becomes page 2.
  ASSERT_TRUE(componer({{d, 1, 0}, {d, 0, 0}}));
  revisar(*this / "salida.pdf");
  Qpdf q(*this / "salida.pdf");
  // Expected: E3 points at the page left out and goes, and its children C1 and C2 move up to the
  // top level. Nada (an unknown name), Ultima and Suelta (a page that is not there) go. Carpeta
  // goes because its only child goes, while Carpeta2 stays with F1.
  EXPECT_EQ(entradas(q.indice()),
            (std::vector<std::string>{"E1 -> 2", "E2 -> 1", "  E2.1 -> 2", "C1 -> 2", "C2 -> 1", "Web -> 0",
                                      "Carpeta2 -> 0", "  F1 -> 2"}));
  // Index 4 among the top-level entries E1, E2, C1, C2, Web, Carpeta2 is Web.
  json web = q[q.indice()[4]["object"]];
  EXPECT_EQ(q.valor(web["/A"])["/S"], "/URI") << "a web link stays a web link";
  EXPECT_EQ(q.valor(web["/A"])["/URI"], "u:https://ejemplo.org/a");
  EXPECT_EQ(q.nombrado(q[q.indice()[0]["object"]]["/Dest"]),
            json::array({"página 2", "/XYZ", 0, 800, nullptr}));

  ASSERT_TRUE(componer({{d, 2, 0}}, "sin_indice.pdf"));
  revisar(*this / "sin_indice.pdf");
  // With only the source's last page taken, the LastPage action of Ultima is kept, Carpeta keeps
  // F3, and E3 stays without its children.
  EXPECT_EQ(entradas(Qpdf(*this / "sin_indice.pdf").indice()),
            (std::vector<std::string>{"E3 -> 1", "Web -> 0", "Ultima -> 1", "Carpeta -> 0", "  F3 -> 1"}));
}

TEST_F(Componer, LasVistasDelIndiceSeConservan) {
  Libro l;
  const int p1 = l.pdf.reservar();
  const std::string vistas[] = {"/XYZ 100 700 2",
                                "/Fit",
                                "/FitB",
                                "/FitH 500",
                                "/FitBH 500",
                                "/FitV 300",
                                "/FitBV 300",
                                "/FitR 100 200 300 400",
                                "/XYZ null null null",
                                "/XYZ 50 null 1.5",
                                "/XYZ 72 162.715 null",
                                "/XYZ 10 20 0"};
  std::vector<Item> lista;
  // One entry per view, each titled with its own view text, all pointing at the single page.
  for (const std::string& v : vistas) lista.push_back({v, fmt::format("/Dest [{} 0 R {}]", p1, v), {}});
  const int raiz = indice(l.pdf, lista);
  // The page is written by hand, with a box that does not start at the origin and without
  // /Resources, and is added to hojas directly instead of through pagina.
  l.pdf.poner(p1, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [10 20 610 820] /Contents {} 0 R >>",
                              l.arbol, l.pdf.flujo("", "")));
  l.hojas.push_back(p1);
  const DocId d = abrir(l.bytes(fmt::format("/Outlines {} 0 R", raiz)));
  // The same source is also written as fuente.pdf, so qpdf's reading of every destination can be
  // compared before and after composing.
  pruebas::escribir(*this / "fuente.pdf", l.bytes(fmt::format("/Outlines {} 0 R", raiz)));
  ASSERT_TRUE(componer({{d, 0, 0}}));
  revisar(*this / "salida.pdf");
  const json antes = Qpdf(*this / "fuente.pdf").indice(), despues = Qpdf(*this / "salida.pdf").indice();
  ASSERT_EQ(despues.size(), antes.size());
  for (std::size_t i = 0; i < antes.size(); ++i) EXPECT_EQ(despues[i]["dest"], antes[i]["dest"]) << vistas[i];
}

TEST_F(Componer, AlJuntarCadaFuenteConservaSuIndiceYSusEnlaces) {
  Libro la;
  const int a1 = la.pdf.reservar(), a2 = la.pdf.reservar(), a3 = la.pdf.reservar();
  const int raiz_a = indice(la.pdf, {{"A1", fmt::format("/Dest [{} 0 R /Fit]", a1), {}},
                                     {"A2", fmt::format("/Dest [{} 0 R /Fit]", a2), {}},
                                     {"A3", fmt::format("/Dest [{} 0 R /Fit]", a3), {}}});
  la.pagina(
      "A1",
      fmt::format(
          "/Annots [<< /Subtype /Link /Rect [0 0 9 9] /Contents (a2) /Dest [{} 0 R /Fit] >> << /Subtype "
          "/Link /Rect [0 0 9 9] /Contents (a3) /Dest [{} 0 R /Fit] >>]",
          a2, a3),
      a1);
  la.pagina("A2", "", a2);
  la.pagina("A3", "", a3);
  Libro lb;
  const int b1 = lb.pdf.reservar();
  const int raiz_b = indice(lb.pdf, {{"B1", fmt::format("/Dest [{} 0 R /Fit]", b1), {}},
                                     {"Web", "/A << /S /URI /URI (mailto:ana@ejemplo.org) >>", {}}});
  lb.pagina("B1", "", b1);
  const DocId a = abrir(la.bytes(fmt::format("/Outlines {} 0 R", raiz_a)));
  const DocId b = abrir(lb.bytes(fmt::format("/Outlines {} 0 R", raiz_b)));
  // The pages are A's first, B's (turned 270), then A's second.
  ASSERT_TRUE(componer({{a, 0, 0}, {b, 0, 270}, {a, 1, 0}}));
  revisar(*this / "salida.pdf");
  EXPECT_EQ(textos(*this / "salida.pdf"), (std::vector<std::string>{"A1", "B1", "A2"}));
  Qpdf q(*this / "salida.pdf");
  // Entries for pages that were taken keep their source's order, with A's before B's. A3 goes with
  // its page, and B's web entry stays.
  EXPECT_EQ(entradas(q.indice()), (std::vector<std::string>{"A1 -> 1", "A2 -> 3", "B1 -> 2", "Web -> 0"}));
  EXPECT_EQ(q.valor(q[q.indice()[3]["object"]]["/A"])["/URI"], "u:mailto:ana@ejemplo.org");
  EXPECT_EQ(q.pagina(1)["/Rotate"], 270);
  const auto enlaces = q.anotaciones(0);
  // The a3 link led to A's third page, which was not taken.
  ASSERT_EQ(enlaces.size(), 1u) << "the link to a page not taken is gone";
  // The remaining link now names the output's third page, where A's second page landed.
  EXPECT_EQ(enlaces.at("a2")["/Dest"], json::array({q.paginas()[2], "/Fit"}));
  EXPECT_EQ(enlaces.at("a2")["/P"], q.paginas()[0]);
  const json todo =
      json::parse(pruebas::ejecutar("(qpdf --json --json-key=qpdf " +
                                    pruebas::citar((*this / "salida.pdf").string()) + " 2>/dev/null)")
                      .texto);
  int paginas = 0;
  // Counts /Page dictionaries among all the objects, not only in the page list, so a page that a
  // link reached but that was not taken would show here.
  for (const auto& [clave, objeto] : todo["qpdf"][1].items()) {
    if (objeto.contains("value") && objeto["value"].is_object() &&
        objeto["value"].value("/Type", "") == "/Page")
      ++paginas;
  }
  EXPECT_EQ(paginas, 3) << "no other page was carried along";
}

TEST_F(Componer, AlJuntarUnaCadenaLargaDeEnlacesEntrePaginasSeCopiaEntera) {
  // Each page links to the next, as a manual's contents list leads to every
  // page: copying the first page reaches all the others through the links.
  Libro l;
  // 300 pages each link to the next, and all of them are taken, followed by one page of another
  // document.
  constexpr int kPaginas = 300;
  std::vector<int> numeros;
  for (int i = 0; i < kPaginas; ++i) numeros.push_back(l.pdf.reservar());
  for (int i = 0; i < kPaginas; ++i) {
    const std::string enlace = i + 1 < kPaginas ? fmt::format(
                                                      "/Annots [<< /Subtype /Link /Rect [0 0 9 9] /Contents "
                                                      "(sig) /Dest [{} 0 R /Fit] >>]",
                                                      numeros[i + 1])
                                                : "";
    l.pagina(std::to_string(i + 1), enlace, numeros[i]);
  }
  const DocId a = abrir(l.bytes());
  const DocId b = abrir(con_paginas({"B"}).bytes());
  std::vector<PaginaRef> pedidas;
  for (std::uint32_t i = 0; i < kPaginas; ++i) pedidas.push_back({a, i, 0});
  pedidas.push_back({b, 0, 0});
  ASSERT_TRUE(componer(pedidas));
  revisar(*this / "salida.pdf");
  const auto leidos = textos(*this / "salida.pdf");
  ASSERT_EQ(leidos.size(), kPaginas + 1u);
  EXPECT_EQ(leidos[0], "1");
  EXPECT_EQ(leidos[kPaginas - 1], std::to_string(kPaginas));
  EXPECT_EQ(leidos[kPaginas], "B");
  Qpdf q(*this / "salida.pdf");
  const auto paginas = q.paginas();
  // Every link must name the output page that follows its own; the last page has no link. ASSERT
  // stops at the first page that differs.
  for (std::size_t i = 0; i + 1 < kPaginas; ++i)
    ASSERT_EQ(q.anotaciones(i).at("sig")["/Dest"], json::array({paginas[i + 1], "/Fit"})) << i;
}

// Pages that each link to the next one, from `desde` on.
Libro encadenadas(int desde, int cuantas) {
  Libro l;
  std::vector<int> numeros;
  for (int i = 0; i < cuantas; ++i) numeros.push_back(l.pdf.reservar());
  for (int i = 0; i < cuantas; ++i) {
    // These links carry no /Contents, so anotaciones files all of a page's links under the key "".
    const std::string enlace =
        i + 1 < cuantas
            ? fmt::format("/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [{} 0 R /Fit] >>]",
                          numeros[i + 1])
            : "";
    l.pagina(std::to_string(desde + i), enlace, numeros[i]);
  }
  return l;
}

TEST_F(Componer, UnaParteDeUnDocumentoLargoEsLaDeUnoCortoConSusPaginas) {
  // Index 1499 of a document that starts at 1 is the page "1500", which is the first page of
  // `corto`.
  const DocId largo = abrir(encadenadas(1, 3000).bytes());
  const DocId corto = abrir(encadenadas(1500, 4).bytes());
  auto parte = [&](DocId doc, std::uint32_t desde, const std::string& nombre) {
    // componer_nuevo is called directly with one path for every part index. The lambda returns the
    // path even when writing failed, after recording that failure.
    auto escrito = qel_pdf_core::componer::componer_nuevo(
        estado, {{doc, desde, 0}, {doc, desde + 1, 0}, {doc, desde + 2, 0}},
        [&](std::size_t) { return (*this / nombre).string(); });
    EXPECT_TRUE(escrito) << escrito.error().mensaje();
    return *this / nombre;
  };
  // Both parts hold pages 1500 to 1502. In both, the link from 1502 to 1503 leads to a page that
  // was not taken.
  const fs::path de_largo = parte(largo, 1499, "de_largo.pdf"), de_corto = parte(corto, 0, "de_corto.pdf");
  revisar(de_largo);
  EXPECT_EQ(textos(de_largo), (std::vector<std::string>{"1500", "1501", "1502"}));
  EXPECT_EQ(qdf(de_largo), qdf(de_corto)) << "the same pages, links and catalog";
  EXPECT_LT(fs::file_size(de_largo), 2 * fs::file_size(de_corto)) << "nothing of the other 2,997 pages";
}

TEST_F(Componer, UnaCadenaDeObjetosDemasiadoLargaNoSeEscribe) {
  // Each object names the next; MuPDF's writer follows the chain one call
  // deeper per object, as deep as the calling thread's stack holds: this
  // test's 8 MiB hold some 57,000 levels (the engine's own thread, 32 MiB,
  // four times as many), and a chain of 300,000 would run any of them out.
  auto cadena = [](int largo) {
    Libro l;
    // The head is reserved first and each object is written once its successor's number is known.
    // The last object is an empty dictionary, and the page's /Cadena entry names the head.
    const int primero = l.pdf.reservar();
    int anterior = primero;
    for (int i = 1; i < largo; ++i) {
      const int siguiente = l.pdf.reservar();
      l.pdf.poner(anterior, fmt::format("<< /Siguiente {} 0 R >>", siguiente));
      anterior = siguiente;
    }
    l.pdf.poner(anterior, "<< >>");
    l.pagina("1", fmt::format("/Cadena {} 0 R", primero));
    return l.bytes();
  };
  const DocId larga = abrir(cadena(300'000));
  auto r = componer({{larga, 0, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Corrupt);
  EXPECT_TRUE(r.error().texto().starts_with("el documento anida objetos en más de")) << r.error().texto();
  // Only the source file is left in tmp: the failure wrote neither the output nor any temporary
  // file.
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"fuente-1.pdf"}));

  // A chain of 50,000 opens as document 2 and must compose and pass qpdf's check.
  const DocId corta = abrir(cadena(50'000));
  const auto escrita = componer({{corta, 0, 0}});
  ASSERT_TRUE(escrita) << escrita.error().texto();
  revisar(*this / "salida.pdf");
}

std::string cifrado(const fs::path& pdf, const std::string& clave = "") {
  const std::string opcion = clave.empty() ? "" : "--password=" + pruebas::citar(clave) + " ";
  // qpdf describes the file's encryption; for an encrypted file this needs the password.
  return pruebas::ejecutar("qpdf --show-encryption " + opcion + pruebas::citar(pdf.string())).texto;
}

TEST_F(Componer, UnaFuenteCifradaSigueCifradaYUnaMezclaNo) {
  Libro l = con_paginas({"1", "2", "3"});
  pruebas::escribir(*this / "plano.pdf", l.bytes());
  // Each source is encrypted from the same plain file, with user password "usuario" and owner
  // password "dueno": once with 256-bit AES and once with 128-bit RC4.
  const char* cifrados[][2] = {{"aes256.pdf", "--encrypt usuario dueno 256"},
                               {"rc4.pdf", "--allow-weak-crypto --encrypt usuario dueno 128 --use-aes=n"}};
  for (const auto& [nombre, opciones] : cifrados) {
    const auto hecho = pruebas::ejecutar(fmt::format("qpdf {} -- {} {}", opciones,
                                                     pruebas::citar((*this / "plano.pdf").string()),
                                                     pruebas::citar((*this / nombre).string())));
    ASSERT_EQ(hecho.estado, 0) << hecho.texto;
    // The source is opened and unlocked with its user password.
    const DocId a = abrir_ruta(*this / nombre, "usuario");
    const std::string salida = std::string("de_") + nombre;
    ASSERT_TRUE(componer({{a, 2, 0}, {a, 0, 0}}, salida));
    revisar(*this / salida, "usuario");
    EXPECT_EQ(textos(*this / salida, "usuario"), (std::vector<std::string>{"3", "1"}));
    // The result reports the same encryption as its source. Inside componer, qdf runs without a
    // password, so for these files both qpdf runs fail and only their status and path-free
    // messages are compared.
    EXPECT_EQ(cifrado(*this / salida, "usuario"), cifrado(*this / nombre, "usuario")) << nombre;
    EXPECT_NE(pruebas::ejecutar("qpdf --check " + pruebas::citar((*this / salida).string())).estado, 0)
        << "without the password the result does not open";

    // A new plain source opens on every pass, under a new id.
    const DocId plano = abrir_ruta(*this / "plano.pdf");
    const std::string mezcla = std::string("mezcla_") + nombre;
    // Mixing an encrypted source with a plain one must give a file that opens without any
    // password.
    ASSERT_TRUE(componer({{a, 1, 0}, {plano, 0, 0}}, mezcla));
    revisar(*this / mezcla);
    EXPECT_EQ(textos(*this / mezcla), (std::vector<std::string>{"2", "1"}));
    EXPECT_NE(cifrado(*this / mezcla).find("File is not encrypted"), std::string::npos)
        << cifrado(*this / mezcla);
  }
}

TEST_F(Componer, UnFalloNoEscribeNadaYNoCambiaLasFuentes) {
  const DocId a = abrir(con_paginas({"1", "2", "3"}).bytes());
  const DocId b = abrir(con_paginas({"B"}).bytes());
  pruebas::escribir(*this / "plano.pdf", con_paginas({"1"}).bytes());
  ASSERT_EQ(pruebas::ejecutar("qpdf --encrypt usuario dueno 256 -- " +
                              pruebas::citar((*this / "plano.pdf").string()) + " " +
                              pruebas::citar((*this / "cerrado.pdf").string()))
                .estado,
            0);
  // Opened without a password, so the document stays locked.
  const DocId cerrado = abrir_ruta(*this / "cerrado.pdf");
  fs::create_directory(*this / "carpeta");
  pruebas::escribir(*this / "archivo", std::string("x"));
  // Taken after the setup files are written, so every case must leave exactly these names.
  const auto antes = tmp.nombres();
  struct Caso {
    std::vector<PaginaRef> paginas;
    std::string destino;
    EngineError error;
  };
  // Cases as expected: no pages; an id never handed out; index 3 of a three-page document; a
  // locked document, which reports being locked even though its index 99 is out of range; and four
  // destinations that cannot be written, with the system's message compared word for word.
  const Caso casos[] = {
      {{}, "vacio.pdf", EngineError(T::SinPaginas)},
      {{{a, 0, 0}, {99, 0, 0}}, "x.pdf", EngineError(T::NoSuchDoc)},
      {{{a, 0, 0}, {a, 3, 0}}, "x.pdf", EngineError::page_out_of_range(3, 3)},
      {{{cerrado, 99, 0}}, "x.pdf", EngineError(T::Locked)},
      {{{a, 0, 0}}, "no_existe/x.pdf", EngineError::escritura("No such file or directory (os error 2)")},
      {{{a, 0, 0}, {b, 0, 0}},
       "no_existe/x.pdf",
       EngineError::escritura("No such file or directory (os error 2)")},
      {{{a, 0, 0}}, "carpeta", EngineError::escritura("Is a directory (os error 21)")},
      {{{a, 0, 0}}, "archivo/x.pdf", EngineError::escritura("Not a directory (os error 20)")},
  };
  for (const Caso& caso : casos) {
    auto r = componer(caso.paginas, caso.destino);
    ASSERT_FALSE(r) << caso.destino;
    EXPECT_EQ(r.error(), caso.error) << r.error().mensaje();
    // For the write failures componer returns before the split, while for the others the split
    // runs too and must fail the same way; neither leaves anything in tmp.
    EXPECT_EQ(tmp.nombres(), antes) << "nothing written, no temporary file left";
    EXPECT_TRUE(fs::is_empty(*this / "carpeta"));
  }
}

TEST_F(Componer, ElDestinoPuedeSerUnaDeLasFuentes) {
  const auto original = con_paginas({"1", "2", "3"}).bytes();
  pruebas::escribir(*this / "doc.pdf", original);
  const DocId a = abrir_ruta(*this / "doc.pdf");
  // The output replaces the very file the source was opened from.
  ASSERT_TRUE(componer({{a, 2, 0}, {a, 0, 0}}, "doc.pdf"));
  revisar(*this / "doc.pdf");
  EXPECT_EQ(textos(*this / "doc.pdf"), (std::vector<std::string>{"3", "1"}));
  // The open document's bytes stay those it was opened from, so a later composition from it still
  // finds the old page 2.
  EXPECT_EQ(*estado.docs.at(a).bytes(), original) << "the open document keeps what it was opened from";
  ASSERT_TRUE(componer({{a, 1, 0}}, "otra.pdf"));
  EXPECT_EQ(textos(*this / "otra.pdf"), (std::vector<std::string>{"2"}));
  // abrir_ruta copied nothing into tmp, so only the two outputs are listed and no temporary file
  // is left behind.
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"doc.pdf", "otra.pdf"}));
}

}  // namespace
