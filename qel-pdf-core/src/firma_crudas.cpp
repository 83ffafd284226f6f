/*
 * Reads each signature field of an open document into a raw record and verifies nothing. The
 * record holds the /ByteRange numbers, the CMS bytes cut from the file at the gap the range
 * leaves, whether the widget shows, its page, the /SubFilter and the text entries. Every MuPDF
 * read goes through o_bien, so a lookup that throws gives a default value instead of an error. A
 * signature that does not parse gives empty fields, and the walk over the fields goes on.
 * Engine::firmas_crudas refuses a locked document and otherwise passes the file's own bytes, which
 * contenido_de reads the hex string from.
 */
#include <cmath>

#include "doc.hpp"
#include "firma_digital.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

// A number read from the object tree, and whether it was one.
struct Numero {
  // Callers read valor only when es is true; the default Numero{} stands for a read that threw.
  bool es = false;
  double valor = 0;
};

// Runs one MuPDF lookup and gives null when it throws.
template <class F>
pdf_obj* leer(F&& f) {
  return mupdf::o_bien(std::forward<F>(f), static_cast<pdf_obj*>(nullptr));
}

// Keeps only the integer entries, in order, and turns negatives into 0. A missing or non-array
// /ByteRange gives an empty vector, and one non-integer among four leaves three numbers, which
// contenido_de refuses because it needs exactly four.
std::vector<std::uint64_t> rango_de(pdf_obj* v) {
  std::vector<std::uint64_t> rango;
  pdf_obj* lista = leer([&](fz_context* c) { return pdf_dict_get(c, v, PDF_NAME(ByteRange)); });
  const int n =
      mupdf::o_bien([&](fz_context* c) { return pdf_is_array(c, lista) ? pdf_array_len(c, lista) : 0; }, 0);
  for (int i = 0; i < n; ++i) {
    const auto entero = mupdf::o_bien(
        [&](fz_context* c) {
          pdf_obj* x = pdf_array_get(c, lista, i);
          return Numero{pdf_is_int(c, x) != 0, static_cast<double>(pdf_to_int64(c, x))};
        },
        Numero{});
    if (entero.es) rango.push_back(static_cast<std::uint64_t>(std::max(entero.valor, 0.0)));
  }
  return rango;
}

// Value of one hex digit in either case, or -1 for any other byte.
int digito(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// The DER length of a SEQUENCE at the start of `bytes`, when it is one and fits.
std::optional<std::size_t> largo_der(const Datos& bytes) {
  if (bytes.size() < 2 || bytes[0] != 0x30) return std::nullopt;
  std::size_t largo = 0;
  // Short form: the byte is the content length, and 2 more count the tag and the length byte, so
  // 30 03 ... gives 5.
  if (bytes[1] < 0x80) {
    largo = bytes[1] + 2u;
  } else if (bytes[1] >= 0x81 && bytes[1] <= 0x84) {
    const std::size_t k = bytes[1] & 0x7Fu;
    if (bytes.size() < k + 2) return std::nullopt;
    for (std::size_t i = 0; i < k; ++i) largo = (largo << 8) | bytes[2 + i];
    largo += k + 2;
  } else {
    return std::nullopt;
  }
  // A length past the data is not a whole DER object, so the caller falls back to trimming zeros.
  if (largo > bytes.size()) return std::nullopt;
  return largo;
}

// The CMS from the bytes /ByteRange leaves out, which must be the signature
// dictionary's own /Contents string.
Datos contenido_de(pdf_obj* v, const std::vector<std::uint64_t>& rango, std::span<const std::uint8_t> f) {
  if (rango.size() != 4) return {};
  const std::uint64_t s = rango[1];
  const std::uint64_t e = rango[2];
  // The span from offset rango[1] to rango[2] must be '<' ... '>' and even, so it holds an even
  // digit count. Example: s = 100 and e = 106 hold <ABCD>, which gives 2 bytes.
  if (s > e || e > f.size() || e - s < 2 || f[s] != '<' || f[e - 1] != '>' || (e - s) % 2 != 0) return {};
  Datos bytes;
  bytes.reserve((e - s - 2) / 2);
  for (std::uint64_t i = s + 1; i + 1 < e; i += 2) {
    const int alto = digito(f[i]);
    const int bajo = digito(f[i + 1]);
    // Any byte that is not hex, white space included, empties the whole result.
    if (alto < 0 || bajo < 0) return {};
    bytes.push_back(static_cast<std::uint8_t>(alto * 16 + bajo));
  }
  pdf_obj* guardado = leer([&](fz_context* c) { return pdf_dict_get(c, v, PDF_NAME(Contents)); });
  // When /Contents is a string, its bytes must equal the decoded gap, which ties the gap to this
  // very dictionary. A /Contents of another type is not compared.
  if (mupdf::o_bien([&](fz_context* c) { return pdf_is_string(c, guardado); }, 0)) {
    const char* datos =
        mupdf::o_bien([&](fz_context* c) -> const char* { return pdf_to_str_buf(c, guardado); },
                      static_cast<const char*>(nullptr));
    const std::size_t n =
        mupdf::o_bien([&](fz_context* c) { return pdf_to_str_len(c, guardado); }, std::size_t{0});
    if (datos == nullptr || n != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(datos)))
      return {};
  }
  // The hex string is padded to its reserved size. The DER length trims it exactly, and when that
  // cannot be read, trailing zero bytes are dropped.
  if (const auto largo = largo_der(bytes)) {
    bytes.resize(*largo);
  } else {
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  }
  return bytes;
}

// Visible means four numbers in /Rect spanning more than half a unit each way and no Hidden flag
// (value 2) in /F. For example, [0 0 0 0] is invisible.
bool visible(pdf_obj* widget) {
  std::vector<float> numeros;
  pdf_obj* rect = leer([&](fz_context* c) { return pdf_dict_get(c, widget, PDF_NAME(Rect)); });
  const int n =
      mupdf::o_bien([&](fz_context* c) { return pdf_is_array(c, rect) ? pdf_array_len(c, rect) : 0; }, 0);
  for (int i = 0; i < n; ++i) {
    const auto x = mupdf::o_bien(
        [&](fz_context* c) {
          pdf_obj* o = pdf_array_get(c, rect, i);
          return Numero{pdf_is_number(c, o) != 0, static_cast<double>(pdf_to_real(c, o))};
        },
        Numero{});
    if (x.es) numeros.push_back(static_cast<float>(x.valor));
  }
  if (numeros.size() != 4 || !(std::fabs(numeros[2] - numeros[0]) > 0.5f) ||
      !(std::fabs(numeros[3] - numeros[1]) > 0.5f))
    return false;
  const auto bandera = mupdf::o_bien(
      [&](fz_context* c) {
        pdf_obj* f = pdf_dict_get(c, widget, PDF_NAME(F));
        return Numero{pdf_is_int(c, f) != 0, static_cast<double>(pdf_to_int64(c, f))};
      },
      Numero{});
  return !(bandera.es && (static_cast<std::int64_t>(bandera.valor) & 2) != 0);
}

// The widget's page: by its /P, else by the page whose /Annots lists it.
std::optional<std::uint32_t> pagina_de(pdf_document* d, pdf_obj* widget) {
  pdf_obj* p = leer([&](fz_context* c) { return pdf_dict_get(c, widget, PDF_NAME(P)); });
  // A /P that MuPDF cannot match to a page falls through to the scan.
  if (p != nullptr) {
    const int numero = mupdf::o_bien([&](fz_context* c) { return pdf_lookup_page_number(c, d, p); }, -1);
    if (numero >= 0) return static_cast<std::uint32_t>(numero);
  }
  // The scan compares object numbers, so it cannot find a direct widget.
  if (!mupdf::o_bien([&](fz_context* c) { return pdf_is_indirect(c, widget); }, 0)) return std::nullopt;
  const int objeto = mupdf::o_bien([&](fz_context* c) { return pdf_to_num(c, widget); }, 0);
  const int paginas = mupdf::o_bien([&](fz_context* c) { return pdf_count_pages(c, d); }, 0);
  // A page whose read throws counts as not listing the widget.
  for (int i = 0; i < paginas; ++i) {
    const bool esta = mupdf::o_bien(
        [&](fz_context* c) {
          pdf_obj* anotaciones = pdf_dict_get(c, pdf_lookup_page_obj(c, d, i), PDF_NAME(Annots));
          const int n = pdf_array_len(c, anotaciones);
          for (int j = 0; j < n; ++j) {
            pdf_obj* a = pdf_array_get(c, anotaciones, j);
            if (pdf_is_indirect(c, a) && pdf_to_num(c, a) == objeto) return true;
          }
          return false;
        },
        false);
    if (esta) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// Gives an empty string when /SubFilter is missing or not a name, and otherwise the name's bytes
// made valid UTF-8.
std::string sub_filter(pdf_obj* v) {
  const char* nombre = mupdf::o_bien(
      [&](fz_context* c) -> const char* {
        pdf_obj* x = pdf_dict_get(c, v, PDF_NAME(SubFilter));
        return pdf_is_name(c, x) ? pdf_to_name(c, x) : nullptr;
      },
      static_cast<const char*>(nullptr));
  return nombre == nullptr ? std::string() : texto::reparar_utf8(nombre);
}

}  // namespace

// Gives one record for each field that is a signature field and has a value, in the order campos
// gives them; fields with no value are skipped.
std::vector<types::FirmaCruda> crudas(pdf_document* documento, std::span<const std::uint8_t> bytes) {
  std::vector<types::FirmaCruda> salida;
  for (const Campo& campo : campos(documento)) {
    if (!campo.es_firma || campo.valor == nullptr) continue;
    pdf_obj* v = campo.valor;
    types::FirmaCruda firma;
    firma.campo = campo.nombre;
    firma.rango = rango_de(v);
    firma.contenido = contenido_de(v, firma.rango, bytes);
    pdf_obj* widget = widget_de(campo.objeto);
    firma.visible = visible(widget);
    firma.sub_filter = sub_filter(v);
    firma.fecha = texto_de(v, PDF_NAME(M));
    firma.nombre = texto_de(v, PDF_NAME(Name));
    firma.razon = texto_de(v, PDF_NAME(Reason));
    firma.pagina = pagina_de(documento, widget);
    firma.sello_documento = es_nombre(v, PDF_NAME(Type), "DocTimeStamp");
    salida.push_back(std::move(firma));
  }
  return salida;
}

}  // namespace qel_pdf_core::firma_digital

namespace qel_pdf_core::engine {

Res<std::vector<types::FirmaCruda>> Engine::firmas_crudas(types::DocId id) const {
  return en_documento(id, [](doc::Doc& d) -> Res<std::vector<types::FirmaCruda>> {
    // A locked document gives Locked, and nothing is read from it.
    if (d.bloqueado()) return fallo(EngineError::Tipo::Locked);
    return firma_digital::crudas(d.pdf(), *d.bytes());
  });
}

}  // namespace qel_pdf_core::engine
