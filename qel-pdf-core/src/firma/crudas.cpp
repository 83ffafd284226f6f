#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "doc.hpp"
#include "firma/digital.hpp"
#include "firma/lecturas.hpp"
#include "firma/revisiones.hpp"
#include "firma/valores.hpp"
#include "lexico.hpp"
#include "nombre_campo.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

// A number read from the object tree, and whether it was one.
struct Numero {
  bool es = false;
  double valor = 0;
};

template <class F>
pdf_obj* leer(F&& f) {
  return mupdf::o_bien(std::forward<F>(f), static_cast<pdf_obj*>(nullptr));
}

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

using lexico::blanco;

int digito(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// The end of the BER element that starts at `pos`, `nivel` levels deep.
std::optional<std::size_t> fin_ber(std::span<const std::uint8_t> d, std::size_t pos, int nivel) {
  if (nivel > limites::kNivelesBer || pos + 2 > d.size()) return std::nullopt;
  const bool construido = (d[pos] & 0x20) != 0;
  std::size_t p = pos + 1;
  if ((d[pos] & 0x1F) == 0x1F) {
    // A tag number in base 128; four bytes are far beyond any CMS tag.
    for (int i = 0; p < d.size() && (d[p] & 0x80) != 0; ++i, ++p)
      if (i == 3) return std::nullopt;
    if (++p >= d.size()) return std::nullopt;
  }
  const std::uint8_t l = d[p++];
  if (l == 0x80) {
    // Indefinite: constructed elements up to the end-of-contents octets.
    if (!construido) return std::nullopt;
    while (p + 2 <= d.size()) {
      if (d[p] == 0 && d[p + 1] == 0) return p + 2;
      const auto hijo = fin_ber(d, p, nivel + 1);
      if (!hijo) return std::nullopt;
      p = *hijo;
    }
    return std::nullopt;
  }
  std::size_t largo = l;
  if (l > 0x80) {
    const std::size_t k = l & 0x7Fu;
    if (k > 8 || p + k > d.size()) return std::nullopt;
    largo = 0;
    for (std::size_t i = 0; i < k; ++i) {
      if (largo > (SIZE_MAX >> 8)) return std::nullopt;
      largo = (largo << 8) | d[p + i];
    }
    p += k;
  }
  if (largo > d.size() - p) return std::nullopt;
  return p + largo;
}

// Where the body of object `num` starts in the file, when the document
// reads it from there.
std::optional<std::size_t> cuerpo_de(pdf_document* d, int num) {
  if (num <= 0) return std::nullopt;
  return mupdf::o_bien(
      [&](fz_context* c) -> std::optional<std::size_t> {
        if (num >= pdf_xref_len(c, d)) return std::nullopt;
        const pdf_xref_entry* e = pdf_get_xref_entry(c, d, num);
        if (e == nullptr || e->type != 'n' || e->ofs < 0) return std::nullopt;
        return static_cast<std::size_t>(e->ofs);
      },
      std::optional<std::size_t>{});
}

// The CMS from the bytes /ByteRange leaves out, which must be the signature
// dictionary's own /Contents string: the string the parser read, or, where
// it read another (a reader decrypts the /Contents of a dictionary that does
// not say it is a signature's), the very string the dictionary's body holds
// there. `cuerpo`: where the object holding the dictionary starts.
Datos contenido_de(pdf_obj* v, const std::vector<std::uint64_t>& rango, std::span<const std::uint8_t> f,
                   std::optional<std::size_t> cuerpo) {
  if (rango.size() != 4) return {};
  const std::uint64_t s = rango[1];
  const std::uint64_t e = rango[2];
  if (s > e || e > f.size() || e - s < 2 || f[s] != '<' || f[e - 1] != '>') return {};
  // Decoded as the parser decodes a hexadecimal string: whitespace between
  // the digits is skipped and a last odd digit is followed by a zero.
  Datos bytes;
  bytes.reserve((e - s - 2) / 2);
  int alto = -1;
  for (std::uint64_t i = s + 1; i + 1 < e; ++i) {
    if (blanco(f[i])) continue;
    const int d = digito(f[i]);
    if (d < 0) return {};
    if (alto < 0) {
      alto = d;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(alto * 16 + d));
      alto = -1;
    }
  }
  if (alto >= 0) bytes.push_back(static_cast<std::uint8_t>(alto * 16));
  // A dictionary without a /Contents string holds no signature, whatever the
  // gap holds: a signature is its own dictionary's value.
  pdf_obj* guardado = leer([&](fz_context* c) { return pdf_dict_get(c, v, PDF_NAME(Contents)); });
  if (!mupdf::o_bien([&](fz_context* c) { return pdf_is_string(c, guardado); }, 0)) return {};
  const char* datos = mupdf::o_bien([&](fz_context* c) -> const char* { return pdf_to_str_buf(c, guardado); },
                                    static_cast<const char*>(nullptr));
  const std::size_t n =
      mupdf::o_bien([&](fz_context* c) { return pdf_to_str_len(c, guardado); }, std::size_t{0});
  const bool leida = datos != nullptr && n == bytes.size() &&
                     std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(datos));
  if (!leida && !(cuerpo && lecturas::contenido_en(f, *cuerpo, static_cast<std::size_t>(s),
                                                   static_cast<std::size_t>(e))))
    return {};
  // The CMS is the first complete element; what follows is the slot's padding.
  const auto largo = largo_ber(bytes);
  bytes.resize(largo.value_or(0));
  return bytes;
}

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

// Whether the page object `pagina` lists the widget numbered `objeto`.
bool lista_el_widget(fz_context* c, pdf_obj* pagina, int objeto) {
  pdf_obj* anotaciones = pdf_dict_get(c, pagina, PDF_NAME(Annots));
  const int n = pdf_array_len(c, anotaciones);
  for (int j = 0; j < n; ++j) {
    pdf_obj* a = pdf_array_get(c, anotaciones, j);
    if (pdf_is_indirect(c, a) && pdf_to_num(c, a) == objeto) return true;
  }
  return false;
}

// The widget's page: by its /P, else by the page whose /Annots lists it. The
// object numbers of the pages, in order, come from the page map where there is
// one: without them each page is looked up from the root, which walks the
// kids of a /Pages node one by one, and 40,000 pages took half a minute.
std::optional<std::uint32_t> pagina_de(pdf_document* d, const std::vector<int>& paginas, pdf_obj* widget) {
  pdf_obj* p = leer([&](fz_context* c) { return pdf_dict_get(c, widget, PDF_NAME(P)); });
  if (!paginas.empty()) {
    const int num_p =
        mupdf::o_bien([&](fz_context* c) { return pdf_is_indirect(c, p) ? pdf_to_num(c, p) : 0; }, 0);
    if (const auto it = std::find(paginas.begin(), paginas.end(), num_p); num_p > 0 && it != paginas.end())
      return static_cast<std::uint32_t>(it - paginas.begin());
  } else if (p != nullptr) {
    const int numero = mupdf::o_bien([&](fz_context* c) { return pdf_lookup_page_number(c, d, p); }, -1);
    if (numero >= 0) return static_cast<std::uint32_t>(numero);
  }
  if (!mupdf::o_bien([&](fz_context* c) { return pdf_is_indirect(c, widget); }, 0)) return std::nullopt;
  const int objeto = mupdf::o_bien([&](fz_context* c) { return pdf_to_num(c, widget); }, 0);
  const int cuantas = paginas.empty() ? mupdf::o_bien([&](fz_context* c) { return pdf_count_pages(c, d); }, 0)
                                      : static_cast<int>(paginas.size());
  for (int i = 0; i < cuantas; ++i) {
    const mupdf::Obj cargada(paginas.empty() ? nullptr : leer([&](fz_context* c) {
      return pdf_load_object(c, d, paginas[static_cast<std::size_t>(i)]);
    }));
    const bool esta = mupdf::o_bien(
        [&](fz_context* c) {
          return lista_el_widget(c, paginas.empty() ? pdf_lookup_page_obj(c, d, i) : cargada.get(), objeto);
        },
        false);
    if (esta) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::string sub_filter(pdf_obj* v) {
  const char* nombre = mupdf::o_bien(
      [&](fz_context* c) -> const char* {
        pdf_obj* x = pdf_dict_get(c, v, PDF_NAME(SubFilter));
        return pdf_is_name(c, x) ? pdf_to_name(c, x) : nullptr;
      },
      static_cast<const char*>(nullptr));
  return nombre == nullptr ? std::string() : texto::reparar_utf8(nombre);
}

// The number of the object `o` is, or refers to; 0 for a value held inside
// another object.
int numero_de(pdf_document* d, pdf_obj* o) {
  if (valores::es_indirecto(o)) return valores::numero(o);
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_obj_parent_num(c, o); }, 0);
  try {
    return n > 0 && valores::cargar(d, n).get() == o ? n : 0;
  } catch (const mupdf::Fallo&) {
    return 0;
  }
}

// The object whose body holds `o`: itself, or the one it is written in.
int guardado_en(pdf_obj* o) {
  return mupdf::o_bien([&](fz_context* c) { return pdf_obj_parent_num(c, o); }, 0);
}

types::FirmaCruda registro(pdf_document* documento, const std::vector<int>& paginas, const Campo& campo,
                           std::span<const std::uint8_t> bytes) {
  pdf_obj* v = campo.valor;
  types::FirmaCruda firma;
  firma.campo = campo.nombre;
  firma.rango = rango_de(v);
  firma.contenido = contenido_de(v, firma.rango, bytes, cuerpo_de(documento, guardado_en(v)));
  pdf_obj* widget = widget_de(campo.objeto);
  firma.visible = visible(widget);
  firma.sub_filter = sub_filter(v);
  firma.fecha = texto_de(v, PDF_NAME(M));
  firma.nombre = texto_de(v, PDF_NAME(Name));
  firma.razon = texto_de(v, PDF_NAME(Reason));
  firma.pagina = pagina_de(documento, paginas, widget);
  firma.sello_documento = es_nombre(v, PDF_NAME(Type), "DocTimeStamp");
  return firma;
}

// The signature fields of a file the parser had to repair that the walk of
// the form no longer reaches (the repair may bring back an older form): every
// object that is a signature field with a value, and every signature value
// no field names, listed without a name.
std::vector<Campo> sueltas(pdf_document* d, const std::set<int>& vistos) {
  std::map<int, pdf_obj*> campos_de_valor;
  std::vector<std::pair<int, pdf_obj*>> valores_sueltos;
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_xref_len(c, d); }, 0);
  for (int num = 1; num < n; ++num) {
    pdf_obj* o = nullptr;
    try {
      o = valores::cargar(d, num).get();
    } catch (const mupdf::Fallo&) {
      continue;
    }
    if (!valores::es_dict(o)) continue;
    pdf_obj* v = valores::obtener(o, "V");
    if (valores::nombre_es(o, "FT", "Sig") && valores::es_dict(v) && valores::es_indirecto(v)) {
      campos_de_valor.emplace(valores::numero(v), o);
    }
    const bool con_rango = mupdf::o_bien(
        [&](fz_context* c) { return pdf_is_array(c, pdf_dict_get(c, o, PDF_NAME(ByteRange))); }, 0);
    const bool con_contenido = mupdf::o_bien(
        [&](fz_context* c) { return pdf_is_string(c, pdf_dict_get(c, o, PDF_NAME(Contents))); }, 0);
    if (con_rango && con_contenido) valores_sueltos.emplace_back(num, o);
  }
  std::vector<Campo> salida;
  for (const auto& [num, campo] : campos_de_valor) {
    if (vistos.contains(num)) continue;
    salida.push_back(
        Campo{nombre_completo(campo), valores::resolver(valores::obtener(campo, "V")), campo, true});
  }
  for (const auto& [num, valor] : valores_sueltos) {
    if (vistos.contains(num) || campos_de_valor.contains(num)) continue;
    salida.push_back(Campo{"", valor, valor, true});
  }
  return salida;
}

// The facts a signature's dictionary declares (who, why, when) as the
// revision it signs holds them: a dictionary rewritten afterwards is a change
// to judge, not what the signer said.
void hechos_firmados(pdf_document* origen, pdf_document* firmada, pdf_obj* valor, types::FirmaCruda& firma) {
  const int num = numero_de(origen, valor);
  if (firmada == nullptr || num <= 0) return;
  mupdf::Obj v;
  try {
    v = valores::cargar(firmada, num);
  } catch (const mupdf::Fallo&) {
    return;
  }
  if (!valores::es_dict(v.get())) return;
  firma.fecha = texto_de(v.get(), PDF_NAME(M));
  firma.nombre = texto_de(v.get(), PDF_NAME(Name));
  firma.razon = texto_de(v.get(), PDF_NAME(Reason));
}

// The fields a FieldMDP transform's parameters or a field's /Lock name.
std::optional<types::BloqueoCampos> bloqueo_de(pdf_obj* parametros) {
  if (!valores::es_dict(parametros)) return std::nullopt;
  types::BloqueoCampos b;
  if (valores::nombre_es(parametros, "Action", "Include")) b.accion = types::BloqueoCampos::Accion::Incluidos;
  if (valores::nombre_es(parametros, "Action", "Exclude")) b.accion = types::BloqueoCampos::Accion::Excluidos;
  // Decoded as field names are (nombre_completo), so that they compare.
  for (pdf_obj* f : valores::elementos(valores::resolver(valores::obtener(parametros, "Fields")))) {
    const char* t = mupdf::o_bien(
        [&](fz_context* c) -> const char* {
          return pdf_is_string(c, f) ? pdf_to_text_string(c, f) : nullptr;
        },
        static_cast<const char*>(nullptr));
    if (t != nullptr) b.campos.emplace_back(t);
  }
  return b;
}

// A DocMDP P outside 1 to 3 is taken as the strictest.
std::uint8_t p_de(pdf_obj* parametros) {
  pdf_obj* p = valores::obtener(parametros, "P");
  if (p == nullptr) return 2;
  const int valor = mupdf::o_bien([&](fz_context* c) { return pdf_is_int(c, p) ? pdf_to_int(c, p) : 1; }, 1);
  return static_cast<std::uint8_t>(valor >= 1 && valor <= 3 ? valor : 1);
}

// What a signature locks, read from the revision it signed: the FieldMDP
// transform of its dictionary and its field's /Lock (whose P, when it has
// one, goes into `firma.certificacion`); and the certification it claims,
// returned: its DocMDP transform, or the catalog's /Perms /DocMDP naming it.
// Only the first signature of a document may certify it: the caller decides
// whether the claim stands.
std::optional<std::uint8_t> certificacion(pdf_document* origen, pdf_document* firmada, pdf_obj* valor,
                                          pdf_obj* campo, types::FirmaCruda& firma) {
  std::optional<std::uint8_t> reclamada;
  mupdf::Obj valor_firmado, campo_firmado;
  const int num_valor = numero_de(origen, valor);
  const int num_campo = numero_de(origen, campo);
  try {
    if (firmada != nullptr && num_valor > 0) valor_firmado = valores::cargar(firmada, num_valor);
    if (firmada != nullptr && num_campo > 0) campo_firmado = valores::cargar(firmada, num_campo);
  } catch (const mupdf::Fallo&) {
  }
  pdf_obj* v = valor_firmado ? valor_firmado.get() : valor;
  pdf_obj* c = campo_firmado ? campo_firmado.get() : campo;
  for (pdf_obj* r : valores::elementos(valores::resolver(valores::obtener(v, "Reference")))) {
    pdf_obj* ref = valores::resolver(r);
    pdf_obj* parametros = valores::resolver(valores::obtener(ref, "TransformParams"));
    if (valores::nombre_es(ref, "TransformMethod", "DocMDP")) reclamada = p_de(parametros);
    if (valores::nombre_es(ref, "TransformMethod", "FieldMDP")) firma.bloqueo = bloqueo_de(parametros);
  }
  if (!reclamada && firmada != nullptr && num_valor > 0) {
    pdf_obj* perms = mupdf::o_bien(
        [&](fz_context* x) { return pdf_dict_getp(x, pdf_trailer(x, firmada), "Root/Perms/DocMDP"); },
        static_cast<pdf_obj*>(nullptr));
    if (valores::es_indirecto(perms) && valores::numero(perms) == num_valor) reclamada = 2;
  }
  pdf_obj* candado = valores::resolver(valores::obtener(c, "Lock"));
  if (!firma.bloqueo) firma.bloqueo = bloqueo_de(candado);
  if (valores::obtener(candado, "P") != nullptr) firma.certificacion = p_de(candado);
  return reclamada;
}

}  // namespace

std::optional<std::size_t> largo_ber(std::span<const std::uint8_t> datos) { return fin_ber(datos, 0, 0); }

bool hay_firmas_sueltas(pdf_document* documento) { return !sueltas(documento, {}).empty(); }

std::vector<types::FirmaCruda> crudas(pdf_document* documento, const std::vector<int>& paginas,
                                      const types::Bytes& bytes,
                                      const std::optional<std::string>& contrasena) {
  struct Leida {
    types::FirmaCruda firma;
    pdf_document* origen;
    pdf_obj* valor;
    pdf_obj* campo;
  };
  Revisiones revisiones(bytes, contrasena);
  std::vector<Leida> leidas;
  std::set<int> vistos;
  for (const Campo& campo : campos(documento)) {
    if (!campo.es_firma || campo.valor == nullptr) continue;
    leidas.push_back({registro(documento, paginas, campo, *bytes), documento, campo.valor, campo.objeto});
    vistos.insert(numero_de(documento, campo.valor));
  }
  for (const Campo& campo : firmas_de_paginas(documento, paginas)) {
    const int num = numero_de(documento, campo.valor);
    if (num > 0 && !vistos.insert(num).second) continue;
    leidas.push_back({registro(documento, paginas, campo, *bytes), documento, campo.valor, campo.objeto});
  }
  if (documento->repair_attempted != 0) {
    if (pdf_document* completo = revisiones.completo()) {
      for (const Campo& campo : sueltas(completo, vistos))
        leidas.push_back({registro(completo, {}, campo, *bytes), completo, campo.valor, campo.objeto});
    }
  }
  const auto fin_de = [&](const types::FirmaCruda& f) -> std::optional<std::uint64_t> {
    const auto& r = f.rango;
    if (r.size() != 4 || r[0] != 0 || r[2] > bytes->size() || r[3] > bytes->size() - r[2])
      return std::nullopt;
    return r[2] + r[3];
  };
  // The first signature is the one written in the earliest revision whose
  // signed bytes leave out exactly its own /Contents, as that revision wrote
  // it: a dictionary written later, claiming ranges that end sooner, is no
  // earlier signature.
  std::optional<std::uint64_t> primera;
  std::vector<std::optional<std::uint8_t>> reclamadas;
  for (Leida& l : leidas) {
    types::FirmaCruda& firma = l.firma;
    const auto& r = firma.rango;
    pdf_document* firmada = revisiones.completo();
    const auto fin = fin_de(firma);
    if (r.size() == 4 && r[2] <= bytes->size() && r[3] <= bytes->size() - r[2]) {
      auto despues = revisiones.despues_de(r[2] + r[3]);
      firma.despues = std::move(despues.despues);
      firma.revisiones_legibles = despues.legibles;
      firmada = revisiones.firmada(r[2] + r[3]);
      hechos_firmados(l.origen, firmada, l.valor, firma);
      if (fin && (!primera || *fin < *primera) &&
          revisiones.escrita_en(*fin, guardado_en(l.valor), r[1], r[2]))
        primera = fin;
    }
    reclamadas.push_back(certificacion(l.origen, firmada, l.valor, l.campo, firma));
  }
  std::vector<types::FirmaCruda> salida;
  for (std::size_t i = 0; i < leidas.size(); ++i) {
    types::FirmaCruda& firma = leidas[i].firma;
    const bool sello = firma.sello_documento || firma.sub_filter == "ETSI.RFC3161";
    if (const auto p = reclamadas[i]; p && !sello && primera && fin_de(firma) == primera)
      firma.certificacion = std::min(*p, firma.certificacion.value_or(*p));
    salida.push_back(std::move(firma));
  }
  return salida;
}

}  // namespace qel_pdf_core::firma_digital

namespace qel_pdf_core::engine {

Res<std::vector<types::FirmaCruda>> Engine::firmas_crudas(types::DocId id) const {
  return en_documento(id, [](doc::Doc& d) -> Res<std::vector<types::FirmaCruda>> {
    if (d.bloqueado()) return fallo(EngineError::Tipo::Locked);
    return firma_digital::crudas(d.pdf(), d.mapa().objetos(), d.bytes(), d.contrasena());
  });
}

}  // namespace qel_pdf_core::engine
