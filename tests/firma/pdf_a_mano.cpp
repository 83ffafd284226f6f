/*
 * Writes and edits PDF files as plain text for the signature tests. pdf_de writes a single
 * revision with a classic cross-reference table, and anexar appends an incremental update whose
 * cross-reference is a table, a stream, or a table plus a stream of compressed entries. The
 * signing helpers take the last placeholder written by marcas_de_firma, write its byte ranges in
 * place, pass the bytes outside the slot to a CMS builder, and copy the hex DER into the slot.
 * numero_de and cuerpo_de find objects by searching the raw text, not by parsing the PDF.
 */
#include "pdf_a_mano.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "ayuda.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace pruebas::firma {

namespace {

std::string texto(const Bytes& b) { return std::string(b.begin(), b.end()); }

void agregar(Bytes& b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }

// The number written after `clave` (and whitespace) at `donde`.
std::optional<std::uint64_t> numero_tras(const std::string& t, std::size_t donde, std::string_view clave) {
  // Skips whitespace, then reads digits; for example, at "/Size  12" this gives 12, and with no
  // digit it gives nullopt.
  std::size_t p = donde + clave.size();
  while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
  const std::size_t inicio = p;
  while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
  if (p == inicio) return std::nullopt;
  return std::stoull(t.substr(inicio, p - inicio));
}

// The number after the last `clave` of `t`.
std::optional<std::uint64_t> ultimo(const std::string& t, std::string_view clave) {
  // The last occurrence is the one in the newest appended revision.
  const std::size_t donde = t.rfind(clave);
  if (donde == std::string::npos) return std::nullopt;
  return numero_tras(t, donde, clave);
}

// The largest number after any `clave` of `t`.
std::uint64_t mayor(const std::string& t, std::string_view clave) {
  std::uint64_t valor = 0;
  // Each revision's trailer may carry its own /Size, so every one is scanned, and a key with no
  // number counts as 0; for example, "/Size 5 … /Size 9" gives 9.
  for (std::size_t d = t.find(clave); d != std::string::npos; d = t.find(clave, d + 1))
    valor = std::max(valor, numero_tras(t, d, clave).value_or(0));
  return valor;
}

// One cross-reference entry: type 1 at an offset, or type 2 in a stream.
struct Entrada {
  std::uint32_t num;
  // With type 1, valor is a byte offset; with type 2, valor is the number of the containing object
  // stream and indice is the position inside it.
  int tipo;
  std::uint64_t valor;
  int indice;
};

std::string seccion_xref(const std::vector<Entrada>& entradas) {
  std::string s = "xref\n";
  // Each entry is its own one-row subsection, so the numbers need not be contiguous; for example,
  // object 7 at 1234 becomes "7 1\n0000001234 00000 n \n".
  for (const Entrada& e : entradas) s += fmt::format("{} 1\n{:010} 00000 n \n", e.num, e.valor);
  return s;
}

// Packs each entry to match W[1 4 1]: one type byte, the four low bytes of valor with the most
// significant first, then one index byte. For example, offset 258 becomes 01 00 00 01 02 00. The
// matching "num 1" pairs are added to indice for /Index.
std::string datos_xref(const std::vector<Entrada>& entradas, std::string& indice) {
  std::string datos;
  for (const Entrada& e : entradas) {
    indice += fmt::format("{} 1 ", e.num);
    datos += static_cast<char>(e.tipo);
    for (int b = 3; b >= 0; --b) datos += static_cast<char>((e.valor >> (8 * b)) & 0xFF);
    datos += static_cast<char>(e.indice);
  }
  return datos;
}

// This has the same width as the filled form written by fijar_rango, so the values replace it
// without moving any later offset.
constexpr std::string_view kRangoMarca = "/ByteRange[0 0000000000 0000000000 0000000000]";

}  // namespace

std::string flujo(std::string_view datos, std::string_view extra) {
  // extra is placed ahead of /Length, and the length counts only datos.
  return fmt::format("<<{}/Length {}>>stream\n{}\nendstream", extra, datos.size(), datos);
}

Bytes pdf_de(const std::vector<std::string>& cuerpos, std::uint32_t tamano) {
  Bytes b;
  // Body i becomes object i+1, so cuerpos[0] is the object the trailer names as /Root.
  agregar(b, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  std::vector<std::size_t> desplazamientos;
  for (std::size_t i = 0; i < cuerpos.size(); ++i) {
    desplazamientos.push_back(b.size());
    agregar(b, fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, cuerpos[i]));
  }
  const std::size_t xref = b.size();
  agregar(b, fmt::format("xref\n0 {}\n0000000000 65535 f \n", cuerpos.size() + 1));
  for (std::size_t d : desplazamientos) agregar(b, fmt::format("{:010} 00000 n \n", d));
  // tamano can raise /Size above the number of objects; for example, 3 bodies with tamano 10 give
  // /Size 10.
  const std::size_t size = std::max<std::size_t>(cuerpos.size() + 1, tamano);
  agregar(b, fmt::format("trailer\n<</Size {}/Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", size, xref));
  return b;
}

Bytes anexar(Bytes pdf, const std::vector<Objeto>& objetos, const Escritura& e) {
  const std::string t = texto(pdf);
  // The previous startxref offset becomes /Prev, which chains the new section to the old one.
  const auto previo = ultimo(t, "startxref");
  if (!previo) throw std::runtime_error("sin startxref");
  // e.raiz wins; otherwise the last /Root in the file is used, and object 1 if there is none.
  const std::uint32_t raiz = e.raiz.value_or(static_cast<std::uint32_t>(ultimo(t, "/Root").value_or(1)));
  // The document information stays where the file had it, as writers of
  // an update carry it over.
  std::string trailer = e.trailer;
  if (const auto info = ultimo(t, "/Info"); info && trailer.find("/Info") == std::string::npos)
    trailer += fmt::format("/Info {} 0 R", *info);
  // Fresh numbers for containers and xref streams start above both the file's largest /Size and
  // every object written; for example, /Size 8 plus object 12 gives 13.
  std::uint32_t tamano = static_cast<std::uint32_t>(mayor(t, "/Size"));
  for (const Objeto& o : objetos) tamano = std::max(tamano, o.num + 1);
  std::vector<Entrada> entradas;
  std::string rev = "\n";
  // rev is appended to pdf only at the end, so an offset is the file size plus what rev already
  // holds.
  const auto aqui = [&] { return pdf.size() + rev.size(); };
  const auto escribir = [&](std::uint32_t num, const std::string& cuerpo) {
    entradas.push_back({num, 1, aqui(), 0});
    // e.entre goes between the generation and "obj", and e.tras after "endobj".
    rev += fmt::format("{} 0{}obj\n{}\nendobj{}", num, e.entre, cuerpo, e.tras);
  };
  // The objects `dentro` in one object stream, listed as compressed.
  const auto en_flujo = [&](const std::vector<Objeto>& dentro) {
    const std::uint32_t contenedor = tamano++;
    std::string cabecera, cuerpos;
    for (std::size_t i = 0; i < dentro.size(); ++i) {
      // The header pairs each object number with its offset from the first body, and /First is the
      // header length. For example, objects 5 and 6 with bodies "<<>>" give the header "5 0 6 5 "
      // and /First 8.
      cabecera += fmt::format("{} {} ", dentro[i].num, cuerpos.size());
      cuerpos += dentro[i].cuerpo + "\n";
      entradas.push_back({dentro[i].num, 2, contenedor, static_cast<int>(i)});
    }
    escribir(contenedor, flujo(cabecera + cuerpos,
                               fmt::format("/Type/ObjStm/N {}/First {}", dentro.size(), cabecera.size())));
  };
  if (e.en_flujo_de_objetos) {
    en_flujo(objetos);
  } else if (!e.hibrida.empty()) {
    std::vector<Objeto> comprimidos;
    for (const Objeto& o : objetos) {
      // Object numbers listed in e.hibrida go into the object stream; the others are written as
      // plain objects.
      if (std::ranges::find(e.hibrida, o.num) != e.hibrida.end()) {
        comprimidos.push_back(o);
      } else {
        escribir(o.num, o.cuerpo);
      }
    }
    en_flujo(comprimidos);
  } else {
    for (const Objeto& o : objetos) escribir(o.num, o.cuerpo);
  }
  // These entries point to objects this update does not write, at offsets or stream positions
  // given by the caller.
  for (const auto& [num, donde] : e.otras) entradas.push_back({num, 1, donde, 0});
  for (const auto& [num, contenedor, indice] : e.comprimidas)
    entradas.push_back({num, 2, contenedor, static_cast<int>(indice)});
  // The sort orders entries by number, and the stable sort keeps equal numbers in the order they
  // were added.
  std::ranges::stable_sort(entradas, {}, &Entrada::num);
  if (!e.hibrida.empty()) {
    // The compressed entries in a stream of their own, the rest in the table.
    std::vector<Entrada> comprimidas;
    // Type-2 entries move to their own xref stream, found through /XRefStm, and the table keeps
    // only type-1 entries.
    std::erase_if(entradas, [&](const Entrada& x) {
      if (x.tipo == 2) comprimidas.push_back(x);
      return x.tipo == 2;
    });
    const std::uint32_t propio = tamano++;
    // The stream's own offset is taken before it is written, and its entry stays in the table.
    const std::size_t donde = aqui();
    entradas.push_back({propio, 1, donde, 0});
    std::string indice;
    const std::string datos = datos_xref(comprimidas, indice);
    rev += fmt::format("{} 0{}obj\n", propio, e.entre) +
           flujo(datos, fmt::format("/Type/XRef/W[1 4 1]/Index[{}]/Size {}", indice, tamano)) + "\nendobj\n";
    trailer += fmt::format("/XRefStm {}", donde);
  }
  const std::size_t xref = aqui();
  // The whole section becomes an xref stream that lists itself, with the trailer keys moved into
  // its dictionary.
  if (e.flujo_xref) {
    const std::uint32_t propio = tamano++;
    entradas.push_back({propio, 1, xref, 0});
    std::string indice;
    const std::string datos = datos_xref(entradas, indice);
    rev += fmt::format("{} 0{}obj\n", propio, e.entre) +
           flujo(datos, fmt::format("/Type/XRef/W[1 4 1]/Index[{}]/Size {}/Root {} 0 R/Prev {}{}", indice,
                                    tamano, raiz, *previo, trailer)) +
           "\nendobj\n";
  } else {
    rev += seccion_xref(entradas) +
           fmt::format("trailer\n<</Size {}/Root {} 0 R/Prev {}{}>>\n", tamano, raiz, *previo, trailer);
  }
  rev += fmt::format("startxref\n{}\n%%EOF\n", xref);
  agregar(pdf, rev);
  return pdf;
}

std::string marcas_de_firma(std::size_t reserva) {
  // Each reserved byte takes two hex digits; for example, reserva 8192 gives 16384 zeros.
  return fmt::format("{}/Contents<{}>", kRangoMarca, std::string(2 * reserva, '0'));
}

namespace {

// The ranges around the last slot, written into its /ByteRange; the slot's
// hexadecimal digits, to be filled.
struct Hueco {
  // desde is the first digit after "<", and hasta is the position of ">".
  std::size_t desde, hasta;  // the digits between "<" and ">"
};

Hueco fijar_rango(Bytes& pdf) {
  const std::string t = texto(pdf);
  const std::size_t rango = t.rfind(kRangoMarca);
  if (rango == std::string::npos) throw std::runtime_error("sin marcas de firma");
  // Adding the length of "/Contents" to where "/Contents<" starts lands on "<".
  const std::size_t abre = t.find("/Contents<", rango) + std::string_view("/Contents").size();
  const std::size_t cierra = t.find('>', abre);
  // The ranges leave out "<", the digits and ">". For example, "<" at 1000, ">" at 17385 and a
  // 20000-byte file give [0 1000 17386 2614].
  const std::string valores =
      fmt::format("/ByteRange[0 {:010} {:010} {:010}]", abre, cierra + 1, pdf.size() - cierra - 1);
  // The ranges are written before the bytes are hashed, because the /ByteRange text is itself part
  // of the signed bytes.
  std::copy(valores.begin(), valores.end(), pdf.begin() + static_cast<std::ptrdiff_t>(rango));
  return {abre + 1, cierra};
}

Bytes tramos(const Bytes& pdf, const Hueco& h) {
  // Takes the bytes before "<" and the bytes after ">".
  Bytes b(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(h.desde - 1));
  b.insert(b.end(), pdf.begin() + static_cast<std::ptrdiff_t>(h.hasta + 1), pdf.end());
  return b;
}

Bytes llenar(Bytes pdf, const Hueco& h, const Bytes& der) {
  const std::string hex = a_hex(der);
  // A shorter DER leaves the remaining zeros in place as padding.
  if (hex.size() > h.hasta - h.desde) throw std::runtime_error("la firma no cabe");
  std::copy(hex.begin(), hex.end(), pdf.begin() + static_cast<std::ptrdiff_t>(h.desde));
  return pdf;
}

}  // namespace

Bytes firmar_marcas(Bytes pdf, qel_pdf_firma::firmante::Firmante& firmante) {
  const Hueco h = fijar_rango(pdf);
  // The SHA-256 digest of the bytes outside the slot is what armar builds the CMS over.
  const auto resumen = qel_pdf_firma::verificar::resumir(qel_pdf_firma::oid::kSha256, tramos(pdf, h));
  auto cms = qel_pdf_firma::cms::armar(firmante, *resumen);
  if (!cms) throw std::runtime_error(cms.error().mensaje());
  return llenar(std::move(pdf), h, *cms->a_der());
}

Bytes sellar_marcas(Bytes pdf, const Carpeta& sello) {
  // The CMS comes from sello_del_par for the given folder instead of from a local Firmante.
  return firmar_marcas_con(std::move(pdf),
                           [&](const Bytes& firmados) { return sello_del_par(sello, firmados); });
}

Bytes firmar_marcas_con(Bytes pdf, const std::function<Bytes(const Bytes&)>& cms) {
  const Hueco h = fijar_rango(pdf);
  // The callback receives the bytes covered by /ByteRange and must return DER that fits the slot.
  return llenar(pdf, h, cms(tramos(pdf, h)));
}

std::uint32_t numero_de(const Bytes& pdf, std::string_view inicio) {
  static constexpr std::string_view kObj = " 0 obj";
  const std::string t = texto(pdf);
  std::optional<std::uint32_t> numero;
  // For each " 0 obj", reads the digits just before it and tests whether the body starts with
  // inicio. The last match is kept, so the newest revision wins.
  for (std::size_t d = t.find(kObj); d != std::string::npos; d = t.find(kObj, d + 1)) {
    std::size_t cuerpo = d + kObj.size();
    while (cuerpo < t.size() && std::isspace(static_cast<unsigned char>(t[cuerpo]))) ++cuerpo;
    std::size_t n = d;
    while (n > 0 && std::isdigit(static_cast<unsigned char>(t[n - 1]))) --n;
    if (n < d && t.compare(cuerpo, inicio.size(), inicio) == 0)
      numero = static_cast<std::uint32_t>(std::stoul(t.substr(n, d - n)));
  }
  if (!numero) throw std::runtime_error(fmt::format("ningún objeto empieza con {}", inicio));
  return *numero;
}

std::string cuerpo_de(const Bytes& pdf, std::uint32_t num) {
  const std::string t = texto(pdf);
  // The leading newline stops "12 0 obj" from matching object 2, and rfind picks the newest copy.
  const std::string marca = fmt::format("\n{} 0 obj", num);
  const std::size_t donde = t.rfind(marca);
  if (donde == std::string::npos) throw std::runtime_error(fmt::format("sin objeto {}", num));
  std::size_t inicio = donde + marca.size();
  while (inicio < t.size() && std::isspace(static_cast<unsigned char>(t[inicio]))) ++inicio;
  const std::size_t fin = t.find("endobj", inicio);
  std::size_t final = fin;
  while (final > inicio && std::isspace(static_cast<unsigned char>(t[final - 1]))) --final;
  return t.substr(inicio, final - inicio);
}

}  // namespace pruebas::firma
