#include "firma/permitidos.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <regex>
#include <set>
#include <string_view>

#include "firma/digital.hpp"
#include "firma/fuentes_formulario.hpp"
#include "firma/xmp.hpp"
#include "lexico.hpp"
#include "nombre_campo.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::permitidos {

namespace {

using types::RevisionPosterior;
using valores::cargar;
using valores::elementos;
using valores::es_dict;
using valores::es_indirecto;
using valores::nombre_es;
using valores::numero;
using valores::obtener;
using valores::resolver;

using lexico::blanco;

// The entries of the document information a signer updates as it writes.
constexpr std::string_view kInfoAlFirmar[] = {"ModDate", "Producer"};

bool solo_de_firmante(const std::vector<std::string>& claves) {
  return std::all_of(claves.begin(), claves.end(), [](const std::string& k) {
    return std::find(std::begin(kInfoAlFirmar), std::end(kInfoAlFirmar), k) != std::end(kInfoAlFirmar);
  });
}

// The metadata streams `nf` of `f` and `ns` of `s` differ only in what a
// signer updates; their dictionaries apart from how the data are stored
// are the same.
bool xmp_de_firmante(pdf_document* f, int nf, pdf_document* s, int ns, valores::Presupuesto& p) {
  static constexpr const char* kDelFlujo[] = {"Length", "Filter", "DecodeParms", "DL"};
  if (nf <= 0 || ns <= 0) return false;
  const mupdf::Obj df = cargar(f, nf);
  const mupdf::Obj ds = cargar(s, ns);
  if (!es_dict(df.get()) || !es_dict(ds.get()) || !valores::iguales(df.get(), ds.get(), kDelFlujo))
    return false;
  const auto a = valores::datos(f, nf, p);
  const auto b = valores::datos(s, ns, p);
  if (!a || !b || a->size() > limites::kBytesDeMetadatos || b->size() > limites::kBytesDeMetadatos)
    return false;
  return xmp::solo_bitacora(*b, *a);
}
}  // namespace

bool es_nulo(pdf_document* d, int num) {
  const mupdf::Obj o = cargar(d, num);
  return !o || mupdf::llamar([&](fz_context* c) { return pdf_is_null(c, o.get()); }) != 0;
}

bool solo_blancos(std::span<const std::uint8_t> d) { return std::all_of(d.begin(), d.end(), blanco); }

class Juez::Reglas {
 public:
  // `de_objeto` gives the revision that wrote a changed object.
  Reglas(pdf_document* f, pdf_document* s, const std::map<int, Cambio>& cambios, const papeles::Papeles& p,
         bool dss_bien, std::function<Acumulado&(int)> de_objeto, valores::Presupuesto& presupuesto)
      : f_(f),
        s_(s),
        cambios_(cambios),
        p_(p),
        dss_bien_(dss_bien),
        de_objeto_(std::move(de_objeto)),
        presupuesto_(presupuesto) {}

  // The widgets and annotations whose drawing a change the list explained
  // may alter: a signature's, a filled field's, an annotation's.
  const std::set<int>& tapadas() const { return tapadas_; }

  // The widgets of the signatures and time stamps made later.
  const std::set<int>& firmas() const { return firmas_; }

  // The resource dictionaries whose changed names nothing drawn names: no
  // page draws otherwise for them.
  const std::set<int>& libres() const { return libres_; }

  // An object that is new and that only changed objects refer to is part of
  // their change, which is judged where they are: a new signature's widget
  // and value, a new store's streams. One an unchanged object already named
  // (a "shadow" object the signed revision pointed at before it existed)
  // changes what that object shows, and is judged by its own role.
  bool llevado(int num, const papeles::Papel& papel) const {
    const Cambio& c = cambios_.at(num);
    return c.nuevo && !papel.padres.empty() &&
           std::all_of(papel.padres.begin(), papel.padres.end(),
                       [&](int p) { return p != 0 && cambios_.contains(p); });
  }

  // A store object a later revision wrote again (a signer that updates its
  // store re-lists it) is validation data in that revision too; the change
  // it is part of is judged where its parent is.
  void llevado_en_su_revision(const papeles::Papel& papel, Acumulado& a) const {
    if ((papel.roles & papeles::kDss) == 0) return;
    a.r.validacion = true;
    if (!dss_bien_) a.r.otros = true;
  }

  // The document information as the trailers name it, compared whole: a
  // signer may update /ModDate and /Producer, and create it holding only
  // those; anything else is a change, wherever it is stored.
  void informacion(Acumulado& a) const {
    pdf_obj* f = resolver(obtener(trailer(f_), "Info"));
    pdf_obj* s = resolver(obtener(trailer(s_), "Info"));
    if ((f != nullptr && !es_dict(f)) || (s != nullptr && !es_dict(s))) {
      if (!valores::iguales(f, s)) a.r.otros = true;
      return;
    }
    const auto claves = valores::claves_distintas(f, s);
    if (claves.empty()) return;
    if (f == nullptr || !solo_de_firmante(claves)) {
      a.r.otros = true;
    } else {
      a.bitacora = true;
    }
  }

  // Every role of a changed object must explain its change: one that does
  // not (page content, a signature's own dictionary) makes it another change.
  void juzgar(int num, const papeles::Papel& papel, Acumulado& a) {
    std::uint16_t roles = papel.roles;
    // A stream's data change only where something is drawn anew (a widget's
    // or an annotation's appearance) or read for what it says (the store,
    // the metadata): a field, a page or a form that is a stream too keeps
    // its data.
    constexpr std::uint16_t kConDatos =
        papeles::kApariencia | papeles::kAnotacion | papeles::kDss | papeles::kMetadatos;
    if (cambios_.at(num).datos && (roles & ~kConDatos) != 0) a.r.otros = true;
    // The form's resources that the page, its annotations and the widgets'
    // appearances share (as office exports write them): fonts added for a
    // signature's appearance are the form's; the drawing of every page that
    // reaches them is compared afterwards.
    if ((roles & papeles::kRecursosFormulario) != 0) {
      if (recursos(num, papel, a)) {
        constexpr std::uint16_t kDibujo =
            papeles::kCampo | papeles::kApariencia | papeles::kContenido | papeles::kAnotacion;
        roles &= static_cast<std::uint16_t>(~kDibujo);
      }
    }
    if (roles & papeles::kDss) {
      a.r.validacion = true;
      if (!dss_bien_) a.r.otros = true;
    }
    if (roles & papeles::kCatalogo) catalogo(num, a);
    if (roles & papeles::kAcroForm) acroform(propio(f_, num).get(), propio(s_, num).get(), a);
    if (roles & papeles::kCampo) campo(num, a);
    if (roles & papeles::kApariencia) {
      if (papel.duenos.empty()) a.r.otros = true;
      for (int dueno : papel.duenos) apariencia(dueno, a);
    }
    if (roles & papeles::kPaginas) pagina(num, a);
    if (roles & papeles::kListaAnotaciones) lista(propio(f_, num).get(), propio(s_, num).get(), false, a);
    if (roles & papeles::kAnotacion) {
      a.r.anotaciones = true;
      tapadas_.insert(num);
    }
    // The document information itself is compared from the trailers (see
    // `informacion`); what its entries hold in objects of their own, and
    // what the metadata stream names, is not a signer's bookkeeping.
    if ((roles & papeles::kInfo) && !informacion_propia(num)) a.r.otros = true;
    if (roles & papeles::kMetadatos) {
      if (xmp_de_firmante(f_, num, s_, num, presupuesto_) && metadatos_propios(num)) {
        a.bitacora = true;
      } else {
        a.r.otros = true;
      }
    }
    // A signature's own dictionary changed after it was made, or appeared
    // where the signed revision already pointed.
    if (roles & papeles::kValorFirma) a.r.otros = true;
    if (roles & papeles::kContenido) a.r.otros = true;
  }

 private:
  static mupdf::Obj propio(pdf_document* d, int num) { return cargar(d, num); }

  static pdf_obj* trailer(pdf_document* d) {
    return mupdf::llamar([&](fz_context* c) { return pdf_trailer(c, d); });
  }

  // Object `num` is the catalog the final trailer names.
  bool es_raiz(int num) const {
    pdf_obj* r = obtener(trailer(f_), "Root");
    return es_indirecto(r) && numero(r) == num;
  }

  // The PDF version a name such as /1.7 gives, as a number to compare.
  static std::optional<double> version(pdf_obj* o) {
    pdf_obj* v = resolver(o);
    const char* n = mupdf::llamar([&](fz_context* c) { return pdf_is_name(c, v) ? pdf_to_name(c, v) : ""; });
    static const std::regex kVersion(R"(\d\.\d)");
    if (!std::regex_match(n, kVersion)) return std::nullopt;
    return std::stod(n);
  }

  // The catalog's /Version written where it was absent or lower: the
  // version of the file's header (as MuPDF read it), or of the catalog
  // before, goes up or stays.
  bool version_subida(pdf_obj* ahora, pdf_obj* antes) const {
    const auto nueva = version(ahora);
    const auto vieja = antes != nullptr ? version(antes) : std::optional<double>(s_->version / 10.0);
    return nueva && vieja && *nueva >= *vieja;
  }

  // Object `num` is the document information the trailer names.
  bool informacion_propia(int num) const {
    pdf_obj* i = obtener(trailer(f_), "Info");
    return es_indirecto(i) && numero(i) == num;
  }

  // Object `num` is the metadata stream the catalog names in both readings.
  bool metadatos_propios(int num) const {
    const auto de = [&](pdf_document* d) {
      pdf_obj* m = obtener(resolver(obtener(trailer(d), "Root")), "Metadata");
      return es_indirecto(m) ? numero(m) : 0;
    };
    return de(f_) == num && de(s_) == num;
  }

  bool existia(int num) const { return num > 0 && !es_nulo(s_, num); }

  bool es_nuevo(int num) const {
    const auto it = cambios_.find(num);
    return it != cambios_.end() ? it->second.nuevo : !existia(num);
  }

  // The field a widget belongs to: itself when it carries the field's
  // entries, else its parent.
  static pdf_obj* campo_de(pdf_obj* w) {
    if (obtener(w, "T") != nullptr || obtener(w, "FT") != nullptr || obtener(w, "Parent") == nullptr)
      return w;
    return resolver(obtener(w, "Parent"));
  }

  static bool es_de_firma(pdf_obj* campo) {
    pdf_obj* c = campo;
    for (int i = 0; c != nullptr && i < limites::kNivelesDeHerencia; ++i) {
      if (obtener(c, "FT") != nullptr) return nombre_es(c, "FT", "Sig");
      c = resolver(obtener(c, "Parent"));
    }
    return false;
  }

  // A widget that draws on its page, on screen or in print: a /Rect of some
  // size (MuPDF reads the first four numbers of a longer one), not hidden,
  // shown on screen, printed, or shown as the pointer passes over it, and
  // an appearance that draws something, normal, rolled over or pressed. A
  // widget without one is drawn by the reader itself: poppler paints its
  // /MK background and border over the whole /Rect, MuPDF marks a time
  // stamp's field as one still to sign.
  bool dibuja(pdf_obj* widget) const {
    const auto r = elementos(resolver(obtener(widget, "Rect")));
    if (r.size() < 4) return false;
    const auto x = [&](std::size_t i) {
      return mupdf::llamar([&](fz_context* c) { return pdf_to_real(c, resolver(r[i])); });
    };
    if (!(std::fabs(x(2) - x(0)) > 0.5f) || !(std::fabs(x(3) - x(1)) > 0.5f)) return false;
    pdf_obj* banderas = resolver(obtener(widget, "F"));
    const int f =
        mupdf::llamar([&](fz_context* c) { return pdf_is_int(c, banderas) ? pdf_to_int(c, banderas) : 0; });
    constexpr int kOculta = 2;
    constexpr int kImprime = 4;
    constexpr int kSinVista = 32;
    constexpr int kAlternaVista = 256;
    if ((f & kOculta) != 0) return false;
    if ((f & kSinVista) != 0 && (f & (kImprime | kAlternaVista)) == 0) return false;
    pdf_obj* ap = resolver(obtener(widget, "AP"));
    if (ap == nullptr) return true;
    return std::any_of(std::begin(kAspectos), std::end(kAspectos),
                       [&](const char* k) { return !aspecto_vacio(obtener(ap, k)); });
  }

  static constexpr const char* kAspectos[] = {"N", "R", "D"};

  // An appearance that draws nothing: none, a form whose content is only
  // whitespace, or states that are all such forms.
  bool aspecto_vacio(pdf_obj* aspecto, int nivel = 0) const {
    pdf_obj* a = resolver(aspecto);
    if (a == nullptr) return true;
    // A stream is known by its reference.
    if (es_indirecto(aspecto) && mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, aspecto); }) != 0)
      return contenido_en_blanco(numero(aspecto));
    if (!es_dict(a) || nivel > 0) return !es_dict(a);
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, a); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* estado = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, a, i); });
      if (!aspecto_vacio(estado, nivel + 1)) return false;
    }
    return true;
  }

  // Stream `num` decodes to whitespace only, read up to its first other
  // byte or the cap.
  bool contenido_en_blanco(int num) const {
    mupdf::Stream s(mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, f_, num); }));
    std::array<std::uint8_t, 512> trozo{};
    std::size_t leidos = 0;
    while (leidos < limites::kBlancosDeAparienciaVacia) {
      const std::size_t n =
          mupdf::llamar([&](fz_context* c) { return fz_read(c, s.get(), trozo.data(), trozo.size()); });
      if (n == 0) return true;
      if (!solo_blancos(std::span(trozo).first(n))) return false;
      leidos += n;
    }
    return false;
  }

  // The widgets of a field whose drawing the list explained: the field
  // itself when it is its widget, and its kids.
  void tapar_widgets(pdf_obj* campo) {
    if (const int n = numero_propio(campo); n > 0) tapadas_.insert(n);
    for (pdf_obj* h : elementos(resolver(obtener(campo, "Kids"))))
      if (es_indirecto(h)) tapadas_.insert(numero(h));
  }

  static bool con_acciones(pdf_obj* campo) {
    const auto accion = [](pdf_obj* o) { return obtener(o, "A") != nullptr || obtener(o, "AA") != nullptr; };
    if (accion(campo)) return true;
    const auto hijos = elementos(resolver(obtener(campo, "Kids")));
    return std::any_of(hijos.begin(), hijos.end(), [&](pdf_obj* h) { return accion(resolver(h)); });
  }

  // Some widget of a signature field draws: the field itself when it is
  // its widget, and each of its kids.
  bool algun_widget_dibuja(pdf_obj* campo) const {
    if (dibuja(campo)) return true;
    const auto hijos = elementos(resolver(obtener(campo, "Kids")));
    return std::any_of(hijos.begin(), hijos.end(), [&](pdf_obj* h) { return dibuja(resolver(h)); });
  }

  static bool es_sello(pdf_obj* valor) {
    return nombre_es(valor, "Type", "DocTimeStamp") || nombre_es(valor, "SubFilter", "ETSI.RFC3161");
  }

  static int numero_propio(pdf_obj* o) {
    return o == nullptr ? 0 : mupdf::llamar([&](fz_context* c) { return pdf_obj_parent_num(c, o); });
  }

  // The field gets its signature now: it holds a signature value and, in
  // the signed revision, it was there without one.
  bool firmado_ahora(pdf_obj* campo) const {
    if (!es_dict(obtener(campo, "V"))) return false;
    const int num = numero_propio(campo);
    if (!existia(num)) return false;
    const mupdf::Obj antes = cargar(s_, num);
    return !es_dict(obtener(antes.get(), "V"));
  }

  // A signature or a document time stamp made in `campo`; a field that was
  // there is named, since a lock may cover it.
  // It counts in the revision that wrote the signature's value: the form's
  // and the page's lists, which every later signer writes again, may come
  // from a newer one.
  void firma_en(pdf_obj* campo, bool en_campo_existente, Acumulado& a) {
    pdf_obj* v = obtener(campo, "V");
    Acumulado& donde = es_indirecto(v) && cambios_.contains(numero(v)) ? de_objeto_(numero(v)) : a;
    const bool visible = algun_widget_dibuja(campo);
    tapar_widgets(campo);
    // Only a widget that draws may cover anything.
    if (visible) {
      if (const int n = numero_propio(campo); n > 0) firmas_.insert(n);
      for (pdf_obj* h : elementos(resolver(obtener(campo, "Kids"))))
        if (es_indirecto(h)) firmas_.insert(numero(h));
    }
    // A signature is its value and its widgets' appearance: an action on
    // them (a script when the page opens, a link) is something else.
    if (con_acciones(campo)) donde.r.otros = true;
    if (es_sello(resolver(v))) {
      donde.r.sello = true;
      // A time stamp needs no key and vouches for no one: what it draws on
      // the page is a change like any other.
      if (visible) donde.r.otros = true;
    } else {
      (en_campo_existente ? donde.r.firma_en_campo : donde.r.firma) = true;
      if (visible) donde.r.dibuja = true;
    }
    if (en_campo_existente) donde.r.campos.push_back(nombre_completo(campo));
  }

  static bool solo(const std::vector<std::string>& claves,
                   std::initializer_list<std::string_view> permitidas) {
    return !claves.empty() && std::all_of(claves.begin(), claves.end(), [&](const std::string& k) {
      return std::find(permitidas.begin(), permitidas.end(), k) != permitidas.end();
    });
  }

  // The catalog is compared with the signed one, wherever each is stored:
  // a signer may write it under a new number. Validation data, a raised
  // /Version, the form (judged as the form's), the metadata stream
  // (judged as bookkeeping) may change; nothing else.
  void catalogo(int num, Acumulado& a) {
    const mupdf::Obj f = propio(f_, num);
    pdf_obj* s = resolver(obtener(trailer(s_), "Root"));
    const int antes = es_indirecto(obtener(trailer(s_), "Root")) ? numero(obtener(trailer(s_), "Root")) : 0;
    if (antes != num) {
      // Only the catalog the page's reading takes is compared as one; a
      // new number is bookkeeping.
      if (!es_nuevo(num) || !es_raiz(num)) {
        a.r.otros = true;
        return;
      }
      a.bitacora = true;
    }
    for (const std::string& k : valores::claves_distintas(f.get(), s)) {
      if (k == "DSS" || k == "Extensions") {
        a.r.validacion = true;
        if (k == "DSS" && !dss_bien_) a.r.otros = true;
      } else if (k == "Version" && version_subida(obtener(f.get(), "Version"), obtener(s, "Version"))) {
        a.bitacora = true;
      } else if (k == "AcroForm") {
        acroform(resolver(obtener(f.get(), "AcroForm")), resolver(obtener(s, "AcroForm")), a);
      } else if (k == "Metadata" && xmp_de_firmante(f_, numero(obtener(f.get(), "Metadata")), s_,
                                                    numero(obtener(s, "Metadata")), presupuesto_)) {
        a.bitacora = true;
      } else {
        a.r.otros = true;
      }
    }
  }

  // The form's defaults: a signer or a filler may set /SigFlags, add fonts
  // to /DR and write a /DA where there was none; the default appearance
  // text and what is already in /DR draw every field, so changing them
  // changes what signed fields show, and
  // /NeedAppearances turned on has the reader draw the fields anew.
  // A field locked by a signature is locked as it shows, so the fields
  // whose drawing such a change alters are named with it: every field for
  // the resources and /NeedAppearances, those without a /DA of their own
  // for the form's /DA.
  void acroform(pdf_obj* f, pdf_obj* s, Acumulado& a) {
    for (const std::string& k : valores::claves_distintas(f, s)) {
      if (k == "Fields") {
        lista(resolver(obtener(f, "Fields")), resolver(obtener(s, "Fields")), true, a);
      } else if (k == "SigFlags") {
        a.acompana = true;
      } else if (k == "DR") {
        dr(resolver(obtener(f, "DR")), resolver(obtener(s, "DR")), a);
      } else if (k == "DA" && obtener(s, "DA") == nullptr &&
                 mupdf::llamar([&](fz_context* c) { return pdf_is_string(c, resolver(obtener(f, "DA"))); })) {
        // A default appearance where the form had none, as signers that
        // draw their own fields write it.
        a.acompana = true;
      } else if (k == "NeedAppearances" && !activa(obtener(f, "NeedAppearances")) &&
                 !activa(obtener(s, "NeedAppearances"))) {
        // Written false where it was absent: the same for every reader.
        a.acompana = true;
      } else {
        a.r.otros = true;
        nombrar_campos(k == "DA", a);
      }
    }
  }

  // The form's /DR written anew in the form: judged by the names it binds
  // otherwise, against the fields' /DA and what else draws with it.
  void dr(pdf_obj* f, pdf_obj* s, Acumulado& a) {
    const auto nombres = nombres_cambiados(f, s);
    if (!nombres) {
      a.r.otros = true;
      nombrar_campos(false, a);
      return;
    }
    Usos usos;
    aspectos(usos);
    if (es_indirecto(f)) usuarios(numero(f), usos, 0);
    formas_que_heredan(f, usos);
    nombres_libres(*nombres, usos, suma_fuentes(f, s), a, 0);
  }

  // Turned on, the reader draws every field anew from its value; turned
  // off, it draws the appearances the fields hold, which may show another
  // value: either way the fields draw otherwise.
  // The fields of the form that draw with what changed: all of them, or
  // only those that take the form's /DA (`heredan_da`).
  void nombrar_campos(bool heredan_da, Acumulado& a) const {
    for (const Campo& c : firma_digital::campos(f_)) {
      if (heredan_da && con_da_propio(c.objeto)) continue;
      a.r.campos.push_back(c.nombre);
    }
  }

  // The field, one of its parents or its widget sets its own /DA.
  static bool con_da_propio(pdf_obj* campo) {
    if (obtener(widget_de(campo), "DA") != nullptr) return true;
    pdf_obj* c = campo;
    for (int i = 0; c != nullptr && i < limites::kNivelesDeHerencia; ++i) {
      if (obtener(c, "DA") != nullptr) return true;
      c = resolver(obtener(c, "Parent"));
    }
    return false;
  }

  static bool activa(pdf_obj* o) {
    pdf_obj* v = resolver(o);
    return mupdf::llamar([&](fz_context* c) { return pdf_is_bool(c, v) && pdf_to_bool(c, v); }) != 0;
  }

  static bool flujo(pdf_obj* o) {
    return mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, o); }) != 0;
  }

  // A resource dictionary (the form's /DR, or one a page shares with it)
  // that only gains fonts: `f` differs from `s` in its /Font alone, which
  // gains names, where it was or where it is made.
  static bool suma_fuentes(pdf_obj* f, pdf_obj* s) {
    if (!es_dict(f) || flujo(f)) return false;
    const auto claves = valores::claves_distintas(f, s);
    if (std::any_of(claves.begin(), claves.end(), [](const std::string& k) { return k != "Font"; }))
      return false;
    return fuentes_sumadas(resolver(obtener(f, "Font")), resolver(obtener(s, "Font")));
  }

  // A /Font kind that only gains names, each a font dictionary: what was
  // there stays as it was.
  static bool fuentes_sumadas(pdf_obj* f, pdf_obj* s) {
    if (f == nullptr) return s == nullptr;
    if (!es_dict(f) || flujo(f) || (s != nullptr && (!es_dict(s) || flujo(s)))) return false;
    for (const std::string& k : valores::claves_distintas(f, s)) {
      if (obtener(s, k.c_str()) != nullptr) return false;
      pdf_obj* fuente = resolver(obtener(f, k.c_str()));
      if (!es_dict(fuente) || flujo(fuente) || !nombre_es(fuente, "Type", "Font")) return false;
    }
    return true;
  }

  enum class ComoRecurso : std::uint8_t { Otro, Diccionario, Fuentes };

  // The kinds of a resource dictionary that bind names a stream draws with.
  static constexpr std::string_view kTipos[] = {"Font",    "XObject", "ExtGState", "ColorSpace",
                                                "Pattern", "Shading", "Properties"};

  static bool es_tipo(std::string_view k) {
    return std::find(std::begin(kTipos), std::end(kTipos), k) != std::end(kTipos);
  }

  // How entry `k` → `v` of a dictionary that refers to object `num` names
  // it: as a resource dictionary (/Resources, /DR), as a kind of one, as a
  // kind of a resource dictionary written directly under /Resources or /DR,
  // otherwise, or not at all.
  enum class Nombrado : std::uint8_t { No, Recursos, Tipo, EnRecursos, Otro };

  static Nombrado nombrado(int num, std::string_view k, pdf_obj* v) {
    const auto es_num = [&](pdf_obj* o) { return es_indirecto(o) && numero(o) == num; };
    const bool recursos = k == "Resources" || k == "DR";
    if (es_num(v)) return recursos ? Nombrado::Recursos : es_tipo(k) ? Nombrado::Tipo : Nombrado::Otro;
    if (recursos && !es_indirecto(v) &&
        std::any_of(std::begin(kTipos), std::end(kTipos),
                    [&](std::string_view t) { return es_num(obtener(v, std::string(t).c_str())); }))
      return Nombrado::EnRecursos;
    return Nombrado::No;
  }

  // Each key and value of dictionary `o`.
  template <class F>
  static void cada_entrada(pdf_obj* o, F&& f) {
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, o); });
    for (int i = 0; i < n; ++i) {
      const std::string k =
          mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, o, i)); });
      f(k, mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, o, i); }));
    }
  }

  // How the objects that refer to object `num` name it: as a resource
  // dictionary (/Resources, /DR), as a kind of one (in a resource
  // dictionary of its own, or in one written directly under /Resources or
  // /DR), or otherwise; one object named two ways is named otherwise.
  ComoRecurso como_recurso(int num, const papeles::Papel& papel) const {
    bool dict = false, fuentes = false, otro = false;
    for (const int padre : papel.padres) {
      if (padre <= 0) {
        otro = true;
        continue;
      }
      const mupdf::Obj o = propio(f_, padre);
      if (!es_dict(o.get())) {
        otro = true;
        continue;
      }
      cada_entrada(o.get(), [&](const std::string& k, pdf_obj* v) {
        switch (nombrado(num, k, v)) {
          case Nombrado::Recursos:
            dict = true;
            break;
          case Nombrado::Tipo:
          case Nombrado::EnRecursos:
            fuentes = true;
            break;
          case Nombrado::Otro:
            otro = true;
            break;
          case Nombrado::No:
            break;
        }
      });
    }
    if (otro || dict == fuentes) return ComoRecurso::Otro;
    return dict ? ComoRecurso::Diccionario : ComoRecurso::Fuentes;
  }

  // An object below the form's /DR, or a resource dictionary shared with
  // it, changed where it was: names may be added to it or bound anew, and
  // removed, where nothing drawn with it names them; fonts may be added
  // where only fields without an appearance of their own name them, as
  // `recursos_agregados` allows. A name a page's content or a form names
  // draws otherwise, whatever the reader: a font bound where the signed
  // revision had none under that name, or a /ToUnicode that changes what is
  // copied, where MuPDF draws the same pixels. Whether it was allowed.
  bool recursos(int num, const papeles::Papel& papel, Acumulado& a) {
    std::optional<std::set<std::string>> nombres;
    bool sumadas = false;
    if (!cambios_.at(num).nuevo) {
      const mupdf::Obj f = propio(f_, num);
      const mupdf::Obj s = propio(s_, num);
      switch (como_recurso(num, papel)) {
        case ComoRecurso::Diccionario:
          nombres = nombres_cambiados(f.get(), s.get());
          sumadas = suma_fuentes(f.get(), s.get());
          break;
        case ComoRecurso::Fuentes:
          nombres = nombres_de_tipo(f.get(), s.get());
          sumadas = fuentes_sumadas(f.get(), s.get());
          break;
        default:
          break;
      }
    }
    if (!nombres) {
      a.r.otros = true;
      nombrar_campos(false, a);
      return false;
    }
    Usos usos;
    usuarios(num, usos, 0);
    return nombres_libres(*nombres, usos, sumadas, a, num);
  }

  // What streams drawn with a resource dictionary name: the content of the
  // pages and forms drawn with it, and the /DA of the fields a reader draws
  // from their value with it (the form's /DR).
  struct Usos {
    std::set<std::string> contenido;
    std::set<std::string> aspecto;
    std::set<int> leidos;
  };

  // `nombres`, changed in resource dictionary `num` (0: the form's own
  // /DR, written in the form), against what is drawn with it.
  bool nombres_libres(const std::set<std::string>& nombres, const Usos& usos, bool sumadas, Acumulado& a,
                      int num) {
    const auto usado = [&](const std::set<std::string>& en) {
      return std::any_of(nombres.begin(), nombres.end(),
                         [&](const std::string& n) { return en.contains(n); });
    };
    // The default colour spaces stand for the device ones every stream
    // draws with, unnamed.
    static const std::set<std::string> kImplicitos = {"DefaultGray", "DefaultRGB", "DefaultCMYK"};
    if (usado(usos.contenido) || usado(kImplicitos) || presupuesto_.agotado) {
      a.r.otros = true;
      a.r.contenido = true;
      nombrar_campos(false, a);
      return false;
    }
    if (usado(usos.aspecto)) {
      if (!sumadas) {
        a.r.otros = true;
        a.r.contenido = true;
        nombrar_campos(false, a);
        return false;
      }
      recursos_agregados(a);
      return true;
    }
    a.acompana = true;
    if (num > 0) libres_.insert(num);
    return true;
  }

  // The names a resource dictionary binds otherwise in `f` than in `s`
  // (added, removed or bound to another value), whatever their kind;
  // nothing when it changed otherwise: a kind that is not a dictionary, an
  // entry that is no kind, a stream. /ProcSet is read by no reader that
  // draws.
  static std::optional<std::set<std::string>> nombres_cambiados(pdf_obj* f, pdf_obj* s) {
    if (!es_dict(f) || flujo(f) || (s != nullptr && (!es_dict(s) || flujo(s)))) return std::nullopt;
    std::set<std::string> nombres;
    for (const std::string& k : valores::claves_distintas(f, s)) {
      if (k == "ProcSet") continue;
      if (!es_tipo(k)) return std::nullopt;
      const auto de_tipo = nombres_de_tipo(resolver(obtener(f, k.c_str())), resolver(obtener(s, k.c_str())));
      if (!de_tipo) return std::nullopt;
      nombres.insert(de_tipo->begin(), de_tipo->end());
    }
    return nombres;
  }

  static std::optional<std::set<std::string>> nombres_de_tipo(pdf_obj* f, pdf_obj* s) {
    const auto dict = [](pdf_obj* o) { return o == nullptr || (es_dict(o) && !flujo(o)); };
    if (!dict(f) || !dict(s)) return std::nullopt;
    const auto claves = valores::claves_distintas(f, s);
    return std::set<std::string>(claves.begin(), claves.end());
  }

  // The names stream `num` holds, every name token of it: a name an
  // operator does not take names nothing, and one read where it is not a
  // token (in a string, in an inline image's data) errs on the side of use.
  void nombres_de_flujo(int num, Usos& u) {
    if (num <= 0 || !u.leidos.insert(num).second) return;
    if (u.leidos.size() > limites::kVisitasDeRevisiones) {
      presupuesto_.agotado = true;
      return;
    }
    const auto datos = valores::datos(f_, num, presupuesto_);
    if (!datos) return;
    nombres_en(std::string_view(reinterpret_cast<const char*>(datos->data()), datos->size()), u.contenido);
  }

  static void nombres_en(std::string_view texto, std::set<std::string>& nombres) {
    static constexpr std::string_view kFin{" \t\r\n\f\0/[]()<>{}%", 16};
    for (std::size_t i = texto.find('/'); i != std::string_view::npos; i = texto.find('/', i + 1)) {
      std::size_t fin = texto.find_first_of(kFin, i + 1);
      if (fin == std::string_view::npos) fin = texto.size();
      std::string nombre;
      for (std::size_t k = i + 1; k < fin; ++k) {
        const auto hex = [&](std::size_t j) {
          return j < fin && std::isxdigit(static_cast<unsigned char>(texto[j]));
        };
        if (texto[k] == '#' && hex(k + 1) && hex(k + 2)) {
          nombre += static_cast<char>(std::stoi(std::string(texto.substr(k + 1, 2)), nullptr, 16));
          k += 2;
        } else {
          nombre += texto[k];
        }
      }
      nombres.insert(std::move(nombre));
    }
  }

  // The content streams of a page: one, or an array of them.
  void contenido_de_pagina(pdf_obj* pagina, Usos& u) {
    pdf_obj* c = obtener(pagina, "Contents");
    if (es_indirecto(c) && flujo(c)) {
      nombres_de_flujo(numero(c), u);
      return;
    }
    for (pdf_obj* e : elementos(resolver(c)))
      if (es_indirecto(e)) nombres_de_flujo(numero(e), u);
  }

  // The pages below node `nodo` that take their resources from it.
  void paginas_que_heredan(pdf_obj* nodo, Usos& u, int nivel) {
    if (nivel > static_cast<int>(limites::kProfundidadDeArboles)) return;
    for (pdf_obj* h : elementos(resolver(obtener(nodo, "Kids")))) {
      pdf_obj* hijo = resolver(h);
      if (!es_dict(hijo) || obtener(hijo, "Resources") != nullptr) continue;
      if (obtener(hijo, "Kids") != nullptr) {
        paginas_que_heredan(hijo, u, nivel + 1);
      } else {
        contenido_de_pagina(hijo, u);
      }
    }
  }

  // What draws with the resources `holder` names under `clave` (/Resources
  // or /DR): a page, the pages below a node, a form or an appearance, the
  // form's fields.
  void de_quien(int num_holder, pdf_obj* holder, const std::string& clave, Usos& u) {
    if (clave == "DR") {
      aspectos(u);
    } else if (flujo(holder)) {
      nombres_de_flujo(num_holder, u);
    } else if (obtener(holder, "Kids") != nullptr) {
      paginas_que_heredan(holder, u, 0);
    } else {
      contenido_de_pagina(holder, u);
    }
  }

  // Every stream drawn with resource dictionary `num`, or with the one that
  // holds `num` as a kind, found up the objects that refer to it, and the
  // forms it binds that take the resources of what draws them.
  void usuarios(int num, Usos& u, int nivel) {
    if (nivel > 2) return;
    const auto it = p_.objetos.find(num);
    if (it == p_.objetos.end()) return;
    for (const int padre : it->second.padres) {
      if (padre <= 0) continue;
      const mupdf::Obj o = propio(f_, padre);
      if (!es_dict(o.get())) continue;
      cada_entrada(o.get(), [&](const std::string& k, pdf_obj* v) {
        const Nombrado como = nombrado(num, k, v);
        if (como == Nombrado::Recursos || como == Nombrado::EnRecursos) de_quien(padre, o.get(), k, u);
        if (como == Nombrado::Tipo) usuarios(padre, u, nivel + 1);
      });
    }
    formas_que_heredan(propio(f_, num).get(), u);
  }

  // The forms a resource dictionary (or its /XObject kind) binds without
  // resources of their own: MuPDF draws them with those of what draws them.
  void formas_que_heredan(pdf_obj* recursos, Usos& u) {
    pdf_obj* x = resolver(obtener(recursos, "XObject"));
    if (x == nullptr) x = recursos;
    if (!es_dict(x)) return;
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, x); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* v = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, x, i); });
      if (es_indirecto(v) && flujo(v) && nombre_es(resolver(v), "Subtype", "Form") &&
          obtener(resolver(v), "Resources") == nullptr)
        nombres_de_flujo(numero(v), u);
    }
  }

  // The /DA of the fields a reader draws from their value: those without
  // an appearance of their own, or all of them under /NeedAppearances.
  void aspectos(Usos& u) const {
    pdf_obj* form = resolver(obtener(resolver(obtener(trailer(f_), "Root")), "AcroForm"));
    const bool todos = activa(obtener(form, "NeedAppearances"));
    const auto da = [&](pdf_obj* o) {
      pdf_obj* t = resolver(obtener(o, "DA"));
      if (!mupdf::llamar([&](fz_context* c) { return pdf_is_string(c, t); })) return;
      const char* d = mupdf::llamar([&](fz_context* c) { return pdf_to_str_buf(c, t); });
      const std::size_t largo = mupdf::llamar([&](fz_context* c) { return pdf_to_str_len(c, t); });
      nombres_en(std::string_view(d, largo), u.aspecto);
    };
    bool alguno = false;
    for (const Campo& c : firma_digital::campos(f_)) {
      pdf_obj* w = widget_de(c.objeto);
      if (!todos && obtener(resolver(obtener(w, "AP")), "N") != nullptr) continue;
      alguno = true;
      da(w);
      pdf_obj* x = c.objeto;
      for (int i = 0; x != nullptr && i < limites::kNivelesDeHerencia; ++i) {
        da(x);
        x = resolver(obtener(x, "Parent"));
      }
    }
    if (alguno) da(form);
  }

  // Resources added beside a signature or a fill go with it, unless they
  // change how fields without an appearance of their own are drawn.
  void recursos_agregados(Acumulado& a) const {
    if (fuentes_formulario::agregadas_inocuas(f_, s_)) {
      a.acompana = true;
      return;
    }
    a.r.otros = true;
    nombrar_campos(false, a);
  }

  // The form's /Fields of a document, when it is an object of its own.
  static int num_campos(pdf_document* d) {
    pdf_obj* campos = obtener(resolver(obtener(resolver(obtener(trailer(d), "Root")), "AcroForm")), "Fields");
    return es_indirecto(campos) ? numero(campos) : 0;
  }

  // A field or widget changed where it was.
  void campo(int num, Acumulado& a) {
    if (num == num_campos(f_)) {
      pdf_obj* antes =
          resolver(obtener(resolver(obtener(resolver(obtener(trailer(s_), "Root")), "AcroForm")), "Fields"));
      const mupdf::Obj f = propio(f_, num);
      lista(f.get(), antes, true, a);
      return;
    }
    if (cambios_.at(num).nuevo) {
      a.r.otros = true;
      return;
    }
    const mupdf::Obj f = propio(f_, num);
    const mupdf::Obj s = propio(s_, num);
    if (!es_campo_o_widget(f.get()) || !es_campo_o_widget(s.get())) {
      // A value of a field kept in an object of its own (/Rect, /MK, /DA):
      // the field changed, and a lock on it covers it.
      a.r.otros = true;
      nombrar_duenos(num, a);
      return;
    }
    const auto claves = valores::claves_distintas(f.get(), s.get());
    pdf_obj* campo = campo_de(f.get());
    if (!es_de_firma(campo)) {
      // Whatever changed in it, a lock on the field covers it.
      a.r.campos.push_back(nombre_completo(campo));
      if (!solo(claves, {"V", "RV", "AS", "AP", "MK"})) {
        a.r.otros = true;
        return;
      }
      a.r.formulario = true;
      tapar_widgets(campo);
      return;
    }
    // Signing a field sets its value, its widget's appearance and the flags
    // a signer sets; where and how the field shows (/Rect, /MK, /DA) stays
    // as the signature before it left it.
    if (firmado_ahora(campo) && solo(claves, {"V", "AP", "F", "Ff"})) {
      firma_en(campo, true, a);
    } else {
      a.r.otros = true;
      a.r.campos.push_back(nombre_completo(campo));
    }
  }

  static bool es_campo_o_widget(pdf_obj* o) {
    if (!es_dict(o)) return false;
    static constexpr const char* kClaves[] = {"T", "FT", "Parent", "Kids", "V"};
    return nombre_es(o, "Subtype", "Widget") ||
           std::any_of(std::begin(kClaves), std::end(kClaves), [&](const char* k) { return obtener(o, k); });
  }

  // The fields that hold object `num` through values of their own, found
  // up the objects that refer to it.
  void nombrar_duenos(int num, Acumulado& a) const {
    std::vector<int> pendientes{num};
    std::set<int> vistos{num};
    while (!pendientes.empty()) {
      const int n = pendientes.back();
      pendientes.pop_back();
      const auto it = p_.objetos.find(n);
      if (it == p_.objetos.end()) continue;
      for (const int padre : it->second.padres) {
        const auto papel = p_.objetos.find(padre);
        if (papel == p_.objetos.end() || (papel->second.roles & papeles::kCampo) == 0) continue;
        if (!vistos.insert(padre).second) continue;
        const mupdf::Obj o = propio(f_, padre);
        if (es_campo_o_widget(o.get())) {
          a.r.campos.push_back(nombre_completo(campo_de(o.get())));
        } else {
          pendientes.push_back(padre);
        }
      }
    }
  }

  // A widget's appearance changed where it was.
  void apariencia(int dueno, Acumulado& a) {
    const mupdf::Obj w = dueno > 0 ? propio(f_, dueno) : mupdf::Obj();
    pdf_obj* campo = w ? campo_de(w.get()) : nullptr;
    if (campo == nullptr) {
      a.r.otros = true;
    } else if (!es_de_firma(campo)) {
      a.r.formulario = true;
      a.r.campos.push_back(nombre_completo(campo));
      tapadas_.insert(dueno);
    } else if (firmado_ahora(campo)) {
      firma_en(campo, true, a);
    } else {
      a.r.otros = true;
    }
  }

  void pagina(int num, Acumulado& a) {
    const mupdf::Obj f = propio(f_, num);
    const mupdf::Obj s = propio(s_, num);
    const auto claves = valores::claves_distintas(f.get(), s.get());
    const bool nodo = nombre_es(f.get(), "Type", "Pages") || obtener(f.get(), "Kids") != nullptr;
    if (cambios_.at(num).nuevo) {
      a.r.otros = true;
    } else if (nodo) {
      if (!solo(claves, {"Kids"}) || !hijos_numerados(f.get(), s.get(), 1, a)) a.r.otros = true;
    } else if (!solo(claves, {"Annots"})) {
      a.r.otros = true;
    } else {
      lista(resolver(obtener(f.get(), "Annots")), resolver(obtener(s.get(), "Annots")), false, a);
    }
  }

  // A page tree node whose signed /Kids held page dictionaries themselves
  // (or /Pages nodes) where this revision names new objects: a writer that
  // finds pages by number (ours among them) numbers them before it adds to
  // a page. Each kid is the same, or a new object equal to the direct
  // dictionary it replaces except for the /Annots of a page, judged as any
  // page's, or for the /Kids of a node, walked alike. Direct dictionaries
  // nest no deeper than the page tree may.
  bool hijos_numerados(pdf_obj* f, pdf_obj* s, std::size_t nivel, Acumulado& a) {
    const auto kf = elementos(resolver(obtener(f, "Kids")));
    const auto ks = elementos(resolver(obtener(s, "Kids")));
    if (kf.size() != ks.size() || nivel > limites::kProfundidadDeArboles) return false;
    for (std::size_t i = 0; i < kf.size(); ++i) {
      if (valores::iguales(kf[i], ks[i])) continue;
      if (es_indirecto(ks[i]) || !es_dict(ks[i]) || !es_indirecto(kf[i]) || !es_nuevo(numero(kf[i])))
        return false;
      pdf_obj* numerado = resolver(kf[i]);
      a.numera = true;
      const auto claves = valores::claves_distintas(numerado, ks[i]);
      if (claves.empty()) continue;
      if (obtener(ks[i], "Kids") != nullptr) {
        if (!solo(claves, {"Kids"}) || !hijos_numerados(numerado, ks[i], nivel + 1, a)) return false;
      } else if (solo(claves, {"Annots"})) {
        lista(resolver(obtener(numerado, "Annots")), resolver(obtener(ks[i], "Annots")), false, a);
      } else {
        return false;
      }
    }
    return true;
  }

  // The form's /Fields (`campos`) or a page's /Annots: entries may be added
  // and, for annotations, removed; what stays keeps its order.
  void lista(pdf_obj* f, pdf_obj* s, bool campos, Acumulado& a) {
    const auto ef = elementos(f);
    const auto es = elementos(s);
    const auto directo = [](pdf_obj* e) { return !es_indirecto(e); };
    if (std::any_of(ef.begin(), ef.end(), directo) || std::any_of(es.begin(), es.end(), directo)) {
      if (!valores::iguales(f, s)) a.r.otros = true;
      return;
    }
    std::vector<int> nf, ns;
    for (pdf_obj* e : ef) nf.push_back(numero(e));
    for (pdf_obj* e : es) ns.push_back(numero(e));
    const auto en = [](const std::vector<int>& v, int x) {
      return std::find(v.begin(), v.end(), x) != v.end();
    };
    std::vector<int> quedan_f, quedan_s;
    std::copy_if(nf.begin(), nf.end(), std::back_inserter(quedan_f), [&](int x) { return en(ns, x); });
    std::copy_if(ns.begin(), ns.end(), std::back_inserter(quedan_s), [&](int x) { return en(nf, x); });
    if (quedan_f != quedan_s) a.r.otros = true;
    for (int x : ns) {
      if (en(nf, x)) continue;
      const mupdf::Obj antes = propio(s_, x);
      if (campos || nombre_es(antes.get(), "Subtype", "Widget")) {
        a.r.otros = true;
      } else {
        a.r.anotaciones = true;
        tapadas_.insert(x);
      }
    }
    for (int x : nf) {
      if (en(ns, x)) continue;
      if (campos) {
        campo_nuevo(x, a);
      } else {
        anotacion_nueva(x, a);
      }
    }
  }

  // A new entry of /Fields: a new signature field with its value.
  void campo_nuevo(int num, Acumulado& a) {
    const mupdf::Obj c = propio(f_, num);
    pdf_obj* v = obtener(c.get(), "V");
    const bool valor_nuevo = es_dict(v) && (!es_indirecto(v) || es_nuevo(numero(v)));
    if (!es_nuevo(num) || !es_de_firma(c.get()) || !valor_nuevo) {
      a.r.otros = true;
      return;
    }
    firma_en(c.get(), false, a);
  }

  // A new entry of a page's /Annots: an annotation, or the widget of a
  // signature field of the form.
  void anotacion_nueva(int num, Acumulado& a) {
    const mupdf::Obj w = propio(f_, num);
    if (!nombre_es(w.get(), "Subtype", "Widget")) {
      a.r.anotaciones = true;
      tapadas_.insert(num);
      return;
    }
    // A signature field may be reached only from the page (a signer that
    // could not list it in an inline form dictionary): it is still a
    // signature, listed as one.
    pdf_obj* campo = campo_de(w.get());
    if (!es_nuevo(num) || !es_de_firma(campo) || !es_dict(obtener(campo, "V"))) {
      a.r.otros = true;
      return;
    }
    const int num_campo = numero_propio(campo);
    if (es_nuevo(num_campo)) {
      firma_en(campo, false, a);
    } else if (firmado_ahora(campo)) {
      firma_en(campo, true, a);
    } else {
      a.r.otros = true;
    }
  }

  pdf_document* f_;
  pdf_document* s_;
  std::set<int> tapadas_;
  std::set<int> firmas_;
  std::set<int> libres_;
  const std::map<int, Cambio>& cambios_;
  const papeles::Papeles& p_;
  bool dss_bien_;
  std::function<Acumulado&(int)> de_objeto_;
  valores::Presupuesto& presupuesto_;
};

Juez::Juez(pdf_document* f, pdf_document* s, const std::map<int, Cambio>& cambios, const papeles::Papeles& p,
           bool dss_bien, std::function<Acumulado&(int)> de_objeto, valores::Presupuesto& presupuesto)
    : reglas_(std::make_unique<Reglas>(f, s, cambios, p, dss_bien, std::move(de_objeto), presupuesto)) {}

Juez::~Juez() = default;

const std::set<int>& Juez::tapadas() const { return reglas_->tapadas(); }

const std::set<int>& Juez::firmas() const { return reglas_->firmas(); }

const std::set<int>& Juez::libres() const { return reglas_->libres(); }

bool Juez::llevado(int num, const papeles::Papel& papel) const { return reglas_->llevado(num, papel); }

void Juez::llevado_en_su_revision(const papeles::Papel& papel, Acumulado& a) const {
  reglas_->llevado_en_su_revision(papel, a);
}

void Juez::informacion(Acumulado& a) const { reglas_->informacion(a); }

void Juez::juzgar(int num, const papeles::Papel& papel, Acumulado& a) { reglas_->juzgar(num, papel, a); }

bool firma_o_formulario(const RevisionPosterior& r) {
  return r.firma || r.firma_en_campo || r.sello || r.formulario;
}

// `con_firmas`: some revision signs or fills the form, which the form's
// companion entries may go with.
void cerrar(Acumulado& a, bool con_firmas) {
  RevisionPosterior& r = a.r;
  if (a.acompana && !con_firmas) r.otros = true;
  // Bookkeeping goes with a revision that signs, adds validation data or a
  // time stamp; alone, or beside a fill, it is a change of its own.
  if (a.bitacora && !(r.firma || r.firma_en_campo || r.sello || r.validacion)) r.otros = true;
  // poppler shows a page written directly in /Kids only once it is
  // numbered: a signer with a key vouches for the page it numbered and
  // signed, a revision without one (a time stamp) does not.
  if (a.numera && !(r.firma || r.firma_en_campo)) r.otros = true;
  std::sort(r.campos.begin(), r.campos.end());
  r.campos.erase(std::unique(r.campos.begin(), r.campos.end()), r.campos.end());
}

bool vacia(const RevisionPosterior& r) {
  return !(r.validacion || r.firma || r.firma_en_campo || r.sello || r.formulario || r.anotaciones ||
           r.otros || r.dibuja);
}

}  // namespace qel_pdf_core::firma_digital::permitidos
