#include "firma/papeles.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "firma/valores.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::papeles {

namespace {

// Where a value is read: the role it plays follows from where it was found.
enum class Lugar : std::uint8_t {
  Catalogo,
  Dss,
  AcroForm,
  Campo,
  CampoArbol,
  ValorFirma,
  Apariencia,
  Paginas,
  ListaAnotaciones,
  Anotacion,
  AnotacionDibujada,  // what an annotation's /AP draws
  Dibujo,             // what a page draws: its content, resources, group, thumbnail
  Otro,               // anything else the document carries: outlines, actions, structure
  RecursosFormulario,
  Info,
  Metadatos,
  Omitir,
};

std::uint16_t bits(Lugar l) {
  switch (l) {
    case Lugar::Catalogo:
      return kCatalogo;
    case Lugar::Dss:
      return kDss;
    case Lugar::AcroForm:
      return kAcroForm;
    case Lugar::Campo:
      return kCampo;
    case Lugar::CampoArbol:
      return kCampo | kArbol;
    case Lugar::ValorFirma:
      return kValorFirma;
    case Lugar::Apariencia:
      return kApariencia;
    case Lugar::Paginas:
      return kPaginas;
    case Lugar::ListaAnotaciones:
      return kListaAnotaciones;
    case Lugar::Anotacion:
    case Lugar::AnotacionDibujada:
      return kAnotacion;
    case Lugar::RecursosFormulario:
      return kRecursosFormulario;
    case Lugar::Info:
      return kInfo;
    case Lugar::Metadatos:
      return kMetadatos;
    default:
      return kContenido;
  }
}

bool es_flujo(pdf_obj* o) {
  return mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, o); }) != 0;
}

// A field's /V that is a dictionary is a signature value; text fields keep
// strings there, choice fields arrays, rich text streams.
Lugar valor_de_campo(Lugar campo, pdf_obj* valor) {
  return valores::es_dict(valor) && !es_flujo(valor) ? Lugar::ValorFirma : campo;
}

// The place of the value under `clave` of a dictionary read at `l`.
Lugar hijo(Lugar l, std::string_view clave, pdf_obj* valor) {
  switch (l) {
    case Lugar::Catalogo:
      if (clave == "DSS") return Lugar::Dss;
      if (clave == "AcroForm") return Lugar::AcroForm;
      if (clave == "Pages") return Lugar::Paginas;
      if (clave == "Metadata") return Lugar::Metadatos;
      // The certification's and the usage rights' signature dictionaries:
      // their references name what was signed (/Data), not what is drawn.
      if (clave == "Perms") return Lugar::ValorFirma;
      return Lugar::Otro;
    case Lugar::AcroForm:
      if (clave == "Fields") return Lugar::CampoArbol;
      // The default appearance and /NeedAppearances decide how fields are
      // drawn as much as the resources do, wherever they are stored.
      if (clave == "DR" || clave == "DA" || clave == "NeedAppearances") return Lugar::RecursosFormulario;
      return Lugar::Otro;
    case Lugar::Campo:
    case Lugar::CampoArbol:
      if (clave == "V") return valor_de_campo(l, valor);
      if (clave == "AP") return Lugar::Apariencia;
      if (clave == "P") return Lugar::Paginas;
      // Actions run scripts and open things: they are content, not form data.
      if (clave == "A" || clave == "AA") return Lugar::Otro;
      return l;
    case Lugar::ValorFirma:
      // A transform's /Data names the object it digested (the catalog, the
      // form); it is not part of the signature.
      return clave == "Data" ? Lugar::Omitir : Lugar::ValorFirma;
    case Lugar::Paginas:
      if (clave == "Kids" || clave == "Parent") return Lugar::Paginas;
      if (clave == "Annots") return Lugar::ListaAnotaciones;
      // Actions, article beads, piece and structure data point elsewhere;
      // everything else of a page decides what it draws.
      if (clave == "AA" || clave == "B" || clave == "PieceInfo" || clave == "Metadata" || clave == "Trans")
        return Lugar::Otro;
      return Lugar::Dibujo;
    case Lugar::Anotacion:
      if (clave == "P") return Lugar::Paginas;
      return clave == "AP" ? Lugar::AnotacionDibujada : Lugar::Anotacion;
    case Lugar::AnotacionDibujada:
    case Lugar::Dibujo:
      return l;
    case Lugar::Dss:
    case Lugar::Apariencia:
    case Lugar::RecursosFormulario:
      return l;
    // What the document information or the metadata stream names is
    // metadata too.
    case Lugar::Info:
    case Lugar::Metadatos:
      return l;
    default:
      return Lugar::Otro;
  }
}

// The place of an element of an array read at `l`: the entries of a page's
// /Annots are widgets (form fields) or annotations.
Lugar elemento(Lugar l, pdf_obj* e) {
  if (l != Lugar::ListaAnotaciones) return l;
  return valores::nombre_es(valores::resolver(e), "Subtype", "Widget") ? Lugar::Campo : Lugar::Anotacion;
}

class Recorrido {
 public:
  Recorrido(pdf_document* d, const Papeles* base, std::function<bool(int)> igual)
      : d_(d), base_(base), igual_(std::move(igual)) {}

  Papeles hacer() {
    pdf_obj* trailer = mupdf::llamar([&](fz_context* c) { return pdf_trailer(c, d_); });
    seguir(0, valores::obtener(trailer, "Root"), Lugar::Catalogo, 0);
    seguir(0, valores::obtener(trailer, "Info"), Lugar::Info, 0);
    procesar_locales(0);
    while (!p_.excedido && (!pendientes_.empty() || !punteros_.empty())) {
      if (pendientes_.empty()) apuntados();
      if (pendientes_.empty()) continue;
      const Visita v = pendientes_.back();
      pendientes_.pop_back();
      const std::uint64_t clave = (static_cast<std::uint64_t>(v.num) << 32) |
                                  (static_cast<std::uint64_t>(v.lugar) << 24) |
                                  static_cast<std::uint64_t>(v.dueno & 0xFFFFFF);
      if (!p_.visitas.insert(clave).second) continue;
      // The same place of an object the other reading reached there,
      // unchanged: everything below it is reached alike.
      if (base_ != nullptr && base_->visitas.contains(clave) && igual_(v.num)) continue;
      if (!gastar()) break;
      Papel& papel = p_.objetos[v.num];
      papel.roles |= bits(v.lugar);
      if (v.lugar == Lugar::Apariencia) papel.duenos.push_back(v.dueno);
      try {
        const mupdf::Obj objeto = valores::cargar(d_, v.num);
        recorrer_valor(v.num, objeto.get(), v.lugar, v.dueno);
      } catch (const mupdf::Fallo&) {
        p_.incierto = true;
      }
    }
    for (auto& [num, papel] : p_.objetos) {
      for (auto* lista : {&papel.padres, &papel.duenos}) {
        std::sort(lista->begin(), lista->end());
        lista->erase(std::unique(lista->begin(), lista->end()), lista->end());
      }
    }
    return std::move(p_);
  }

 private:
  struct Visita {
    int num;
    Lugar lugar;
    int dueno;
  };

  // The objects pointed at from what is drawn or carried (a destination, an
  // action, the structure tree, an annotation's links), once everything
  // else is walked: a page of the page tree, a widget or an annotation of a
  // page's /Annots keeps the role it has there; anything else takes the
  // role of the place that points at it. Annotations first, so that one only
  // another annotation names (a popup) is an annotation before the
  // structure tree's pointing at it is looked at.
  void apuntados() {
    std::stable_sort(punteros_.begin(), punteros_.end(), [](const Visita& a, const Visita& b) {
      return a.lugar == Lugar::Anotacion && b.lugar != Lugar::Anotacion;
    });
    std::vector<Visita> ahora;
    ahora.swap(punteros_);
    constexpr std::uint16_t kPropio = kPaginas | kCampo | kAnotacion;
    const auto propio = [&](const Papeles& p, int num) {
      const auto it = p.objetos.find(num);
      return it != p.objetos.end() && (it->second.roles & kPropio) != 0;
    };
    for (const Visita& v : ahora) {
      if (propio(p_, v.num) || (base_ != nullptr && propio(*base_, v.num))) continue;
      pendientes_.push_back(v);
    }
  }

  bool gastar() {
    if (++visitas_ <= limites::kVisitasDeRevisiones) return true;
    p_.excedido = true;
    return false;
  }

  // What the document carries besides what it draws, or an annotation
  // besides its appearance, holds pointers to other objects. What is drawn
  // holds none: whatever it reaches is drawn, whatever else it is too.
  static bool apunta(Lugar contenedor) { return contenedor == Lugar::Otro || contenedor == Lugar::Anotacion; }

  // `valor`, found in object `padre` (0: the trailer), read at `l`; a
  // pointer (`diferir`) is followed once everything else is walked.
  void seguir(int padre, pdf_obj* valor, Lugar l, int dueno, bool diferir = false) {
    if (valor == nullptr || l == Lugar::Omitir) return;
    if (valores::es_indirecto(valor)) {
      const int num = valores::numero(valor);
      if (num <= 0 || !gastar()) return;
      p_.objetos[num].padres.push_back(padre);
      (diferir ? punteros_ : pendientes_).push_back({num, l, dueno});
    } else {
      locales_.push_back({valor, l, dueno});
    }
  }

  // The direct structure of object `num`, whose indirect references are
  // queued.
  void recorrer_valor(int num, pdf_obj* raiz, Lugar l, int dueno) {
    locales_.clear();
    locales_.push_back({raiz, l, dueno});
    procesar_locales(num);
  }

  void procesar_locales(int num) {
    while (!locales_.empty() && !p_.excedido) {
      const Local actual = locales_.back();
      locales_.pop_back();
      pdf_obj* o = actual.valor;
      const bool dict = mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, o); }) != 0;
      if (dict) {
        const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, o); });
        for (int i = 0; i < n; ++i) {
          const char* clave =
              mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, o, i)); });
          pdf_obj* v = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, o, i); });
          const Lugar h = hijo(actual.lugar, clave, v);
          // A widget's appearance belongs to that widget.
          const int d = h == Lugar::Apariencia && actual.lugar != Lugar::Apariencia ? num : actual.dueno;
          seguir(num, v, h, d, apunta(actual.lugar));
        }
      } else {
        for (pdf_obj* e : valores::elementos(o))
          seguir(num, e, elemento(actual.lugar, e), actual.dueno, apunta(actual.lugar));
      }
    }
  }

  struct Local {
    pdf_obj* valor;
    Lugar lugar;
    int dueno;
  };

  pdf_document* d_;
  Papeles p_;
  std::vector<Visita> pendientes_;
  std::vector<Visita> punteros_;
  std::vector<Local> locales_;
  const Papeles* base_;
  std::function<bool(int)> igual_;
  std::size_t visitas_ = 0;
};

}  // namespace

Papeles recorrer(pdf_document* d, const Papeles* base, std::function<bool(int)> igual) {
  return Recorrido(d, base, std::move(igual)).hacer();
}

void unir(Papeles& a, const Papeles& b) {
  for (const auto& [num, papel] : b.objetos) {
    Papel& p = a.objetos[num];
    p.roles |= papel.roles;
    for (auto [lista, otra] : {std::pair{&p.padres, &papel.padres}, std::pair{&p.duenos, &papel.duenos}}) {
      std::vector<int> juntos;
      std::set_union(lista->begin(), lista->end(), otra->begin(), otra->end(), std::back_inserter(juntos));
      *lista = std::move(juntos);
    }
  }
  a.incierto = a.incierto || b.incierto;
  a.excedido = a.excedido || b.excedido;
}

}  // namespace qel_pdf_core::firma_digital::papeles
