#include <fmt/format.h>

#include <set>

#include "doc.hpp"
#include "escribir/copia.hpp"
#include "firma/digital.hpp"
#include "lista_de_anotaciones.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"
#include "reparado.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

using types::AparienciaFirma;

// The page a widget's /P names, when it is one of the document's pages.
pdf_obj* pagina_del_widget(pdf_document* d, pdf_obj* widget) {
  pdf_obj* p = mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, widget, PDF_NAME(P)); },
                             static_cast<pdf_obj*>(nullptr));
  if (p == nullptr) return nullptr;
  const int numero = mupdf::o_bien([&](fz_context* c) { return pdf_lookup_page_number(c, d, p); }, -1);
  return numero >= 0 ? p : nullptr;
}

void poner_sigflags(pdf_obj* acroform) {
  mupdf::llamar([&](fz_context* c) { pdf_dict_put_int(c, acroform, PDF_NAME(SigFlags), 3); });
}

// An existing empty signature field gets the signature as its /V and, with an
// appearance, a new /AP and /Rect on its widget. The appearance is laid out on
// the page the widget is on, whatever page the caller named.
Res<void> llenar_campo(pdf_document* d, const std::string& nombre, pdf_obj* firma,
                       const std::optional<AparienciaFirma>& nuevo) {
  const auto encontrado = buscar_campo(d, nombre);
  if (!encontrado) return fallo(EngineError::Tipo::CampoFirma);
  const auto [campo, widget] = *encontrado;
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, campo, PDF_NAME(V), firma); });
  pdf_obj* acroform = objetos::obtener(objetos::catalogo_de(d), PDF_NAME(AcroForm));
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, acroform); })) poner_sigflags(acroform);
  if (!nuevo) return {};
  pdf_obj* pagina = pagina_del_widget(d, widget);
  if (pagina == nullptr) pagina = objetos::pagina(d, nuevo->pagina);
  auto ap = apariencia(d, *nuevo, pagina);
  if (!ap) return fallo(ap.error());
  const mupdf::Obj rect = objeto_de_texto(d, ap->rect);
  // A widget that already has a place keeps it: the appearance is fitted
  // into its /Rect, since a signature that moves or grows a field changes
  // what an earlier signature shows. An invisible one gets the place chosen.
  const bool con_lugar = mupdf::llamar([&](fz_context* c) {
    const fz_rect r = pdf_dict_get_rect(c, widget, PDF_NAME(Rect));
    return r.x1 - r.x0 > 0.5f && r.y1 - r.y0 > 0.5f;
  });
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* dict = pdf_dict_put_dict(c, widget, PDF_NAME(AP), 1);
    pdf_dict_put(c, dict, PDF_NAME(N), ap->forma.get());
    if (!con_lugar) pdf_dict_put(c, widget, PDF_NAME(Rect), rect.get());
  });
  return {};
}

std::string nombre_libre(pdf_document* d) {
  std::set<std::string> usados;
  for (const Campo& campo : campos(d)) usados.insert(campo.nombre);
  for (unsigned n = 1;; ++n) {
    std::string nombre = fmt::format("Firma {}", n);
    if (!usados.contains(nombre)) return nombre;
  }
}

// The offsets [0 a b c], padded with spaces before "]" to the placeholder's length.
Res<std::string> rango_final(const std::array<std::uint64_t, 4>& rango) {
  std::string texto = fmt::format("[0 {} {} {}", rango[1], rango[2], rango[3]);
  if (texto.size() + 1 > kRangoProvisional.size())
    return fallo(EngineError::internal("archivo demasiado grande"));
  texto.append(kRangoProvisional.size() - 1 - texto.size(), ' ');
  return texto + "]";
}

// Where the placeholders were filled in.
struct Rango {
  std::array<std::uint64_t, 4> rango{};
  std::size_t hex_inicio = 0;
  std::size_t hex_fin = 0;
};

class Preparacion {
 public:
  Preparacion(doc::Doc& doc, const types::CampoDigital& campo, std::size_t reserva)
      : doc_(doc), campo_(campo), reserva_(reserva) {}

  Res<types::FirmaPreparada> hacer(std::uint32_t paginas, const std::string& nombre, const std::string& hora);

 private:
  Res<void> abrir(std::uint32_t paginas);
  Res<void> hacer_incremental(std::uint32_t paginas);
  Res<mupdf::Obj> diccionario_de_firma(const std::string& nombre, const std::string& hora) const;
  Res<Rango> fijar_rango(Datos& anadido) const;
  pdf_document* fresco() const { return fresco_.pdf(); }

  doc::Doc& doc_;
  const types::CampoDigital& campo_;
  std::size_t reserva_;
  escribir::Copia fresco_;
};

Res<void> Preparacion::abrir(std::uint32_t paginas) {
  auto fuente = doc_.fuente();
  if (!fuente) return fallo(fuente.error());
  // An unsigned file read ahead: a repair then comes now, and the file is
  // rewritten whole before the signature's update goes after it.
  auto abierta = escribir::abrir(*fuente, paginas, escribir::Para::SegunFirmas);
  if (!abierta) return fallo(abierta.error());
  fresco_ = std::move(*abierta);
  const auto nivel = doc::docmdp(fresco());
  if (nivel == 1) return fallo(EngineError::Tipo::Certificado);
  if (nivel == 2 && !campo_.nombre) return fallo(EngineError::Tipo::CertificadoSoloCampos);
  return hacer_incremental(paginas);
}

// A file MuPDF had to repair cannot take an incremental update. Unsigned, it
// is first rewritten whole and the update goes after the rewrite; signed, a
// rewrite would break the signatures it has.
Res<void> Preparacion::hacer_incremental(std::uint32_t paginas) {
  if (!reparado::reparado(fresco())) return {};
  if (doc::campos_de_firma(fresco()).second)
    return fallo(EngineError::escritura(escribir::kSinActualizacion));
  const verificar::Esperado esperado{doc_.contrasena(), paginas, {}, {}};
  auto reescrito = escribir::guardar(fresco_, {escribir::Modo::Entero}, esperado);
  if (!reescrito) return fallo(reescrito.error());
  auto abierta = escribir::abrir(
      {std::make_shared<const Datos>(std::move(reescrito->anadido)), doc_.contrasena(), false}, paginas,
      escribir::Para::Actualizar);
  if (!abierta) return fallo(abierta.error());
  fresco_ = std::move(*abierta);
  return {};
}

Res<mupdf::Obj> Preparacion::diccionario_de_firma(const std::string& nombre, const std::string& hora) const {
  const std::string texto = fmt::format(
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange {} /Contents <{}> /M "
      "{} "
      "/Name {} >>",
      kRangoProvisional, std::string(2 * reserva_, '0'), texto_pdf(hora), texto_pdf(nombre));
  const mupdf::Obj objeto = objeto_de_texto(fresco(), texto);
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, fresco(), objeto.get()); }));
}

// Finds the two placeholders in the appended update and writes the real
// /ByteRange over the first.
Res<Rango> Preparacion::fijar_rango(Datos& anadido) const {
  const std::size_t desde = fresco_.bytes->size();
  const auto rango = buscar(anadido, kRangoProvisional);
  if (!rango) return fallo(EngineError::internal("sin /ByteRange"));
  const auto hex = buscar(anadido, fmt::format("<{}>", std::string(2 * reserva_, '0')));
  if (!hex) return fallo(EngineError::internal("sin /Contents"));
  const std::uint64_t a = desde + *hex;
  const std::uint64_t b = a + 2 * reserva_ + 2;
  Rango r;
  r.rango = {0, a, b, desde + anadido.size() - b};
  auto texto = rango_final(r.rango);
  if (!texto) return fallo(texto.error());
  std::copy(texto->begin(), texto->end(), anadido.begin() + static_cast<std::ptrdiff_t>(*rango));
  r.hex_inicio = a + 1;
  r.hex_fin = b - 1;
  return r;
}

Res<types::FirmaPreparada> Preparacion::hacer(std::uint32_t paginas, const std::string& nombre,
                                              const std::string& hora) {
  if (auto r = abrir(paginas); !r) return fallo(r.error());
  auto firma = diccionario_de_firma(nombre, hora);
  if (!firma) return fallo(firma.error());
  // A new field's widget goes on its page alone, not on every place the
  // tree lists that page.
  if (campo_.nuevo && !campo_.nombre)
    escribir::paginas_propias(fresco(), {campo_.nuevo->pagina}, doc_.mapa().objetos());
  const auto campo = campo_.nombre ? llenar_campo(fresco(), *campo_.nombre, firma->get(), campo_.nuevo)
                                   : nuevo_campo(fresco(), firma->get(), campo_.nuevo);
  if (!campo) return fallo(campo.error());
  verificar::Esperado esperado{doc_.contrasena(), verificar::paginas(fresco()), {}, {}};
  // The page that shows the signature must still draw its own content.
  if (campo_.nuevo) esperado.anadido[campo_.nuevo->pagina];
  escribir::Como como{escribir::Modo::Actualizacion};
  como.opciones.do_compress_images = 1;
  Rango rango;
  // Filling the signature in later changes only the digits of its slot.
  como.retoque = [&](Datos& anadido) -> Res<void> {
    auto r = fijar_rango(anadido);
    if (!r) return fallo(r.error());
    rango = *r;
    return {};
  };
  auto archivo = escribir::guardar(fresco_, como, esperado);
  if (!archivo) return fallo(archivo.error());
  return types::FirmaPreparada{std::move(*archivo), rango.rango, rango.hex_inicio, rango.hex_fin};
}

}  // namespace

Res<types::FirmaPreparada> preparar(engine::Estado& estado, types::DocId id, const types::CampoDigital& campo,
                                    const std::string& nombre, const std::string& hora, std::size_t reserva) {
  auto d = engine::documento_abierto(estado, id);
  if (!d) return fallo(d.error());
  doc::Doc& doc = **d;
  if (doc.bloqueado()) return fallo(EngineError::Tipo::Locked);
  auto info = doc.info();
  if (!info) return fallo(info.error());
  if (campo.nuevo && campo.nuevo->pagina >= info->page_count)
    return fallo(EngineError::page_out_of_range(campo.nuevo->pagina, info->page_count));
  try {
    return Preparacion(doc, campo, reserva).hacer(info->page_count, nombre, hora);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

Res<void> nuevo_campo(pdf_document* documento, pdf_obj* firma, const std::optional<AparienciaFirma>& nuevo) {
  const std::string nombre = nombre_libre(documento);
  pdf_obj* pagina = objetos::pagina(documento, nuevo ? nuevo->pagina : 0);
  std::string rect = "[0 0 0 0]";
  mupdf::Obj forma;
  if (nuevo) {
    auto ap = apariencia(documento, *nuevo, pagina);
    if (!ap) return fallo(ap.error());
    rect = std::move(ap->rect);
    forma = std::move(ap->forma);
  }
  const mupdf::Obj texto = objeto_de_texto(
      documento, fmt::format("<< /Type /Annot /Subtype /Widget /FT /Sig /T {} /F 132 /Rect {} >>",
                             texto_pdf(nombre), rect));
  // /P is the page's own reference, with its real generation.
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, texto.get(), PDF_NAME(P), pagina);
    if (forma) pdf_dict_put_dict(c, texto.get(), PDF_NAME(AP), 1);
    if (forma) pdf_dict_put(c, pdf_dict_get(c, texto.get(), PDF_NAME(AP)), PDF_NAME(N), forma.get());
    pdf_dict_put(c, texto.get(), PDF_NAME(V), firma);
  });
  const mupdf::Obj widget(
      mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, documento, texto.get()); }));
  pdf_obj* anotaciones = qel_pdf_core::anotaciones::lista(documento, pagina);
  mupdf::llamar([&](fz_context* c) { pdf_array_push(c, anotaciones, widget.get()); });
  pdf_obj* raiz = objetos::catalogo_de(documento);
  // A new form is an object of its own: a later signer that adds its field
  // to a form written inside the catalog (poppler does) writes the field
  // where the catalog never points.
  pdf_obj* acroform = mupdf::llamar([&](fz_context* c) {
    pdf_obj* actual = pdf_dict_get(c, raiz, PDF_NAME(AcroForm));
    if (pdf_is_dict(c, actual)) return actual;
    pdf_dict_put_drop(c, raiz, PDF_NAME(AcroForm), pdf_add_new_dict(c, documento, 2));
    return pdf_dict_get(c, raiz, PDF_NAME(AcroForm));
  });
  if (acroform == nullptr) return fallo(EngineError::internal("AcroForm"));
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* lista = pdf_dict_get(c, acroform, PDF_NAME(Fields));
    if (!pdf_is_array(c, lista)) lista = pdf_dict_put_array(c, acroform, PDF_NAME(Fields), 1);
    pdf_array_push(c, lista, widget.get());
  });
  poner_sigflags(acroform);
  return {};
}

}  // namespace qel_pdf_core::firma_digital

namespace qel_pdf_core::engine {

Res<types::FirmaPreparada> Engine::preparar_firma(types::DocId id, types::CampoDigital campo,
                                                  std::string nombre, std::string hora,
                                                  std::size_t reserva) const {
  return ejecutar<types::FirmaPreparada>(
      [id, campo = std::move(campo), nombre = std::move(nombre), hora = std::move(hora), reserva](Estado& e) {
        return firma_digital::preparar(e, id, campo, nombre, hora, reserva);
      });
}

}  // namespace qel_pdf_core::engine
