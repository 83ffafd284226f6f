/*
 * Stamps PNG images and short texts onto a copy of an open document and writes the copy to a
 * chosen file. `estampar` rejects an empty request, finds the document and runs `revisar`;
 * `Estampado::hacer` then opens the copy, adds the used images and, when there are texts, a
 * Helvetica font, draws each touched page and saves. Whether the copy counts as signed is fixed
 * when it is opened, and it chooses both the drawing (Stamp annotations or page content) and the
 * save (incremental update or whole file). `esperado_` gathers on the way what the check of the
 * saved file expects to find. `Engine::estampar` queues the whole on the engine thread.
 */
#include "estampar.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <set>

#include "doc.hpp"
#include "escribir/copia.hpp"
#include "fuentes.hpp"
#include "lista_de_anotaciones.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"
#include "unicode.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::estampar {

using types::Estampa;
using types::RectPt;
using types::TextoFecha;

namespace {

// The resource name asked for the font, both in stamps and in page content; in content
// `agregar_recurso` may hand back another name, which `en_contenido` then uses.
constexpr const char* kFuenteNombre = "QelHelv";
// Prefix of the names asked for images in page content, followed by the image's index, so index 3
// asks for QelFirma3.
constexpr std::string_view kImagenBase = "QelFirma";
// Each stamp's resources hold only its one image, so one fixed name serves all of them.
constexpr const char* kImagenEnSello = "Im";

// The placements and texts of one page.
struct DePagina {
  std::vector<Estampa> estampas;
  std::vector<TextoFecha> textos;
};

mupdf::Obj rectangulo(pdf_document* d, const RectPt& r) {
  mupdf::Obj lista(mupdf::llamar([&](fz_context* c) { return pdf_new_array(c, d, 4); }));
  // The numbers as page content writes them.
  for (float v : {r.x0, r.y0, r.x1, r.y1}) {
    // Each number goes through the text `geometria::num` writes and back, so the Rect and BBox
    // hold exactly the values the page's operators use.
    const float escrito = std::strtof(geometria::num(v).c_str(), nullptr);
    mupdf::llamar([&](fz_context* c) { pdf_array_push_real(c, lista.get(), escrito); });
  }
  return lista;
}

// Resources that name one object: << /tipo << /nombre objeto >> >>.
mupdf::Obj recursos_de(pdf_document* d, pdf_obj* tipo, const char* nombre, pdf_obj* objeto) {
  auto recursos = objetos::nuevo_dict(d, 4);
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* clase = pdf_dict_put_dict(c, recursos.get(), tipo, 1);
    pdf_dict_puts(c, clase, nombre, objeto);
  });
  return recursos;
}

// The box of a text on a signed document, in display space. Its width is the
// larger of a rough guess and the text measured in Helvetica, so that wide
// letters and capitals are never clipped by the appearance's BBox.
RectPt caja_de_texto(const TextoFecha& t) {
  const float s = t.tamano;
  // At least one character, so an empty text still gets a box one guessed letter wide.
  const auto n = static_cast<float>(std::max<std::size_t>(unicode::caracteres(t.texto).size(), 1));
  auto helvetica = fuentes::letra(types::Familia::Helvetica, false, false);
  const float medido = helvetica ? fuentes::ancho(helvetica->get(), t.texto, s) : 0;
  // For size 10 and two characters the guess is 0.62 × 10 × 2 = 12.4; if Helvetica cannot be had,
  // `medido` is 0 and the guess alone counts.
  const float ancho = std::fmax(0.62f * s * n, medido);
  // One point of margin on each side in x; in y the box runs from t.y - s to t.y + 0.3 s.
  return RectPt{t.x - 1, t.y - s, t.x + ancho + 1, t.y + 0.3f * s};
}

// Carries one stamping through its steps in the order `hacer` calls them. It keeps references to
// the caller's vectors, so it must not outlive them. `objetos_` holds one image object per input
// position, empty for positions no placement uses, and `fuente_` stays empty when there are no
// texts.
class Estampado {
 public:
  Estampado(doc::Doc& doc, const std::vector<std::vector<std::uint8_t>>& imagenes,
            const std::vector<Estampa>& estampas, const std::vector<TextoFecha>& textos)
      : doc_(doc), imagenes_(imagenes), estampas_(estampas), textos_(textos) {}

  Res<types::ModoFirma> hacer(std::uint32_t paginas, const std::string& destino);

 private:
  Res<void> abrir_copia(std::uint32_t paginas);
  Res<void> agregar_imagenes();
  void agregar_fuente();
  Res<void> estampar_paginas();
  Res<types::Incremental> guardar();
  pdf_document* copia() const { return copia_.pdf(); }

  doc::Doc& doc_;
  const std::vector<std::vector<std::uint8_t>>& imagenes_;
  const std::vector<Estampa>& estampas_;
  const std::vector<TextoFecha>& textos_;
  escribir::Copia copia_;
  bool firmado_ = false;
  std::vector<mupdf::Obj> objetos_;
  mupdf::Obj fuente_;
  verificar::Esperado esperado_;
};

// Levels 1 and 2 of `docmdp` are refused as Certificado before anything is drawn; any other level,
// or none, goes on.
Res<void> Estampado::abrir_copia(std::uint32_t paginas) {
  auto fuente = doc_.fuente();
  if (!fuente) return fallo(fuente.error());
  auto abierta = escribir::abrir(*fuente, paginas, escribir::Para::SegunFirmas);
  if (!abierta) return fallo(abierta.error());
  copia_ = std::move(*abierta);
  // The open document's password goes into what the check of the written copy expects.
  esperado_.contrasena = doc_.contrasena();
  const auto nivel = doc::docmdp(copia());
  if (nivel == 1 || nivel == 2) return fallo(EngineError::Tipo::Certificado);
  // A certification without a signed field is kept as one: rewriting the file
  // would drop /Perms and with it the certification.
  firmado_ = doc::campos_de_firma(copia()).second || nivel.has_value();
  return {};
}

Res<void> Estampado::agregar_imagenes() {
  std::set<std::uint32_t> usadas;
  // A set, so an image used by many placements is decoded and added once.
  for (const auto& e : estampas_) usadas.insert(e.imagen);
  // Sized to every input image so placements index it by position; `revisar` has already kept
  // every used index below this size.
  objetos_.resize(imagenes_.size());
  for (std::uint32_t i : usadas) {
    const auto& png = imagenes_[i];
    try {
      mupdf::Buffer datos(mupdf::llamar(
          [&](fz_context* c) { return fz_new_buffer_from_copied_data(c, png.data(), png.size()); }));
      mupdf::Imagen imagen(
          mupdf::llamar([&](fz_context* c) { return fz_new_image_from_buffer(c, datos.get()); }));
      objetos_[i] =
          mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_image(c, copia(), imagen.get()); }));
    } catch (const mupdf::Fallo& f) {
      // A PNG that MuPDF cannot read fails the whole stamping as Corrupt, naming MuPDF's message.
      return fallo(EngineError::corrupt(fmt::format("imagen de firma: {}", f.what())));
    }
  }
  return {};
}

void Estampado::agregar_fuente() {
  // Without texts no font is added and `fuente_` stays null, which the drawing steps check.
  if (textos_.empty()) return;
  // A standard Type1 font, not embedded, with WinAnsi encoding; `dibujos` expects a '?' for each
  // character that encoding lacks.
  auto d = objetos::nuevo_dict(copia(), 4);
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, d.get(), PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(c, d.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(c, d.get(), PDF_NAME(BaseFont), "Helvetica");
    pdf_dict_put(c, d.get(), PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
  });
  fuente_ = mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, copia(), d.get()); }));
}

// What a reader must draw of the page's placements and texts, in display
// space: in its content, or in the appearances of its stamps.
std::vector<verificar::Dibujo> dibujos(const DePagina& de, bool en_sellos) {
  std::vector<verificar::Dibujo> salida;
  for (const auto& e : de.estampas)
    salida.emplace_back(verificar::ImagenDibujada{matriz_imagen(e.rect, Mat{}, e.rotacion), en_sellos});
  for (const auto& t : de.textos) {
    std::u32string texto;
    for (char32_t c : unicode::caracteres(t.texto)) texto += fuentes::winansi(c) ? c : U'?';
    salida.emplace_back(verificar::TextoDibujado{std::move(texto), t.x, t.y, t.tamano, en_sellos});
  }
  return salida;
}

Res<void> Estampado::estampar_paginas() {
  // A map, so pages are drawn in ascending order; each page's placements and texts keep input
  // order.
  std::map<std::uint32_t, DePagina> paginas;
  for (const auto& e : estampas_) paginas[e.pagina].estampas.push_back(e);
  for (const auto& t : textos_) paginas[t.pagina].textos.push_back(t);
  std::set<std::uint32_t> indices;
  for (const auto& [indice, _] : paginas) indices.insert(indice);
  // Called once with every touched index before any page is changed.
  escribir::paginas_propias(copia(), indices, doc_.mapa().objetos());
  for (const auto& [indice, de] : paginas) {
    pdf_obj* pagina = objetos::pagina(copia(), indice);
    const auto m = objetos::de_pagina(pagina);
    if (!m) return fallo(m.error());
    // Recorded per page index, before the page is drawn.
    esperado_.dibujos[indice] = dibujos(de, firmado_);
    if (firmado_) {
      // Its returned operators are not needed here; a MuPDF failure inside it throws and is caught
      // in `hacer`.
      como_sellos(copia(), pagina, *m, de.estampas, de.textos, objetos_, fuente_.get());
    } else if (auto r =
                   en_contenido(copia(), pagina, indice, *m, de.estampas, de.textos, objetos_, fuente_.get());
               !r) {
      return fallo(r.error());
    }
  }
  return {};
}

Res<types::Incremental> Estampado::guardar() {
  esperado_.paginas = verificar::paginas(copia());
  // A signed copy is saved as an incremental update so the signed bytes stay as they were; any
  // other is rewritten whole.
  escribir::Como como{firmado_ ? escribir::Modo::Actualizacion : escribir::Modo::Entero};
  como.opciones.do_compress_images = 1;
  return escribir::guardar(copia_, como, esperado_);
}

// Every MuPDF failure in the steps becomes an error. `destino` is written only after saving
// succeeded, so no earlier failure writes anything there.
Res<types::ModoFirma> Estampado::hacer(std::uint32_t paginas, const std::string& destino) {
  types::Incremental archivo;
  try {
    if (auto r = abrir_copia(paginas); !r) return fallo(r.error());
    if (auto r = agregar_imagenes(); !r) return fallo(r.error());
    agregar_fuente();
    if (auto r = estampar_paginas(); !r) return fallo(r.error());
    auto guardado = guardar();
    if (!guardado) return fallo(guardado.error());
    archivo = std::move(*guardado);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  if (auto r = escribir::en_destino(destino, archivo); !r) return fallo(r.error());
  return firmado_ ? types::ModoFirma::Incremental : types::ModoFirma::Contenido;
}

// The checks that need no copy, in the order their errors take precedence;
// the document's page count.
Res<std::uint32_t> revisar(doc::Doc& doc, std::size_t n_imagenes, const std::vector<Estampa>& estampas,
                           const std::vector<TextoFecha>& textos) {
  if (doc.bloqueado()) return fallo(EngineError::Tipo::Locked);
  auto info = doc.info();
  if (!info) return fallo(info.error());
  const std::uint32_t paginas = info->page_count;
  for (const auto& e : estampas)
    if (e.pagina >= paginas) return fallo(EngineError::page_out_of_range(e.pagina, paginas));
  for (const auto& t : textos)
    if (t.pagina >= paginas) return fallo(EngineError::page_out_of_range(t.pagina, paginas));
  for (const auto& e : estampas)
    if (e.imagen >= n_imagenes)
      return fallo(EngineError::internal(fmt::format("imagen {} inexistente", e.imagen)));
  return paginas;
}

}  // namespace

// Each image is drawn as `q <matrix> cm /<name> Do Q`. Each text is drawn in black with the font
// at size 1, so its size must come from the matrix `matriz_texto` gives.
std::string operadores(const Mat& m, std::span<const Estampa> estampas, std::span<const TextoFecha> textos,
                       const std::map<std::uint32_t, std::string>& nombres, std::string_view fuente) {
  std::string salida;
  for (const auto& e : estampas) {
    salida +=
        fmt::format("q {} cm /{} Do Q\n", matriz_imagen(e.rect, m, e.rotacion).pdf(), nombres.at(e.imagen));
  }
  for (const auto& t : textos) {
    salida += fmt::format("\nq 0 g BT /{} 1 Tf {} Tm {} Tj ET Q\n", fuente, matriz_texto(t, m).pdf(),
                          cadena_winansi(t.texto));
  }
  return salida;
}

mupdf::Obj sello(pdf_document* d, const RectPt& rect, pdf_obj* recursos, std::string_view operadores,
                 pdf_obj* pagina, std::string_view contenido) {
  // The form's BBox and the annotation's Rect are separate arrays of the same numbers, so the
  // appearance maps onto the Rect without scaling or moving.
  const auto caja_forma = rectangulo(d, rect);
  const auto forma = objetos::nuevo_dict(d, 4);
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, forma.get(), PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(c, forma.get(), PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put(c, forma.get(), PDF_NAME(BBox), caja_forma.get());
    pdf_dict_put(c, forma.get(), PDF_NAME(Resources), recursos);
  });
  const auto apariencia = agregar_flujo(d, operadores, forma.get());
  const auto caja_sello = rectangulo(d, rect);
  const std::string texto = bytes_winansi(contenido);
  const auto anotacion = objetos::nuevo_dict(d, 4);
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* a = anotacion.get();
    pdf_dict_put(c, a, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, a, PDF_NAME(Subtype), PDF_NAME(Stamp));
    pdf_dict_put(c, a, PDF_NAME(Rect), caja_sello.get());
    // Printable, so the stamp appears when the document is printed.
    pdf_dict_put_int(c, a, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
    pdf_dict_put_name(c, a, PDF_NAME(Name), "QelFirma");
    pdf_dict_put(c, a, PDF_NAME(P), pagina);
    pdf_dict_put(c, pdf_dict_put_dict(c, a, PDF_NAME(AP), 1), PDF_NAME(N), apariencia.get());
    // `contenido` is stored as the WinAnsi bytes `bytes_winansi` gives.
    pdf_dict_put_string(c, a, PDF_NAME(Contents), texto.data(), texto.size());
  });
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, d, anotacion.get()); }));
}

std::vector<std::string> como_sellos(pdf_document* d, pdf_obj* pagina, const Mat& m,
                                     std::span<const Estampa> estampas, std::span<const TextoFecha> textos,
                                     std::span<const mupdf::Obj> imagenes, pdf_obj* fuente) {
  std::vector<mupdf::Obj> nuevas;
  std::vector<std::string> dibujos;
  for (const auto& e : estampas) {
    // The image matrix maps the unit square onto the placement, so mapping {0,0,1,1} gives the
    // placement's box in PDF space, rotation included.
    const RectPt rect = matriz_imagen(e.rect, m, e.rotacion).rect(RectPt{0, 0, 1, 1});
    const auto recursos = recursos_de(d, PDF_NAME(XObject), kImagenEnSello, imagenes[e.imagen].get());
    const std::string ops = operadores(m, {&e, 1}, {}, {{e.imagen, kImagenEnSello}}, kFuenteNombre);
    nuevas.push_back(sello(d, rect, recursos.get(), ops, pagina, "Firma"));
    dibujos.push_back(ops);
  }
  // Texts get stamps only when a font was added.
  if (fuente != nullptr) {
    for (const auto& t : textos) {
      const RectPt rect = m.rect(caja_de_texto(t));
      const auto recursos = recursos_de(d, PDF_NAME(Font), kFuenteNombre, fuente);
      const std::string ops = operadores(m, {}, {&t, 1}, {}, kFuenteNombre);
      nuevas.push_back(sello(d, rect, recursos.get(), ops, pagina, t.texto));
      dibujos.push_back(ops);
    }
  }
  // Every stamp is built before any is appended to the page's /Annots.
  pdf_obj* anotaciones = qel_pdf_core::anotaciones::lista(d, pagina);
  mupdf::llamar([&](fz_context* c) {
    for (const auto& a : nuevas) pdf_array_push(c, anotaciones, a.get());
  });
  return dibujos;
}

Res<void> en_contenido(pdf_document* d, pdf_obj* pagina, std::uint32_t indice, const Mat& m,
                       std::span<const Estampa> estampas, std::span<const TextoFecha> textos,
                       std::span<const mupdf::Obj> imagenes, pdf_obj* fuente) {
  // The page gets resources of its own before names are added to them.
  const auto recursos = recursos_propios(d, pagina);
  std::map<std::uint32_t, std::string> nombres;
  for (const auto& e : estampas) {
    // An image placed twice on the page is named once.
    if (nombres.contains(e.imagen)) continue;
    nombres[e.imagen] = agregar_recurso(d, recursos.get(), "XObject",
                                        fmt::format("{}{}", kImagenBase, e.imagen), imagenes[e.imagen].get());
  }
  std::string letra = kFuenteNombre;
  if (!textos.empty() && fuente != nullptr)
    letra = agregar_recurso(d, recursos.get(), "Font", kFuenteNombre, fuente);
  // The resources go back on the page before the content that names them is added.
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, pagina, PDF_NAME(Resources), recursos.get()); });
  return agregar_contenido(d, pagina, indice, operadores(m, estampas, textos, nombres, letra));
}

Res<types::ModoFirma> estampar(engine::Estado& estado, types::DocId id,
                               const std::vector<std::vector<std::uint8_t>>& imagenes,
                               const std::vector<Estampa>& estampas, const std::vector<TextoFecha>& textos,
                               const std::string& destino) {
  // A request with nothing to stamp is SinPaginas, checked before the document is even looked up.
  if (estampas.empty() && textos.empty()) return fallo(EngineError::Tipo::SinPaginas);
  auto doc = engine::documento_abierto(estado, id);
  if (!doc) return fallo(doc.error());
  const auto paginas = revisar(**doc, imagenes.size(), estampas, textos);
  if (!paginas) return fallo(paginas.error());
  // A temporary, so its references to the arguments stay valid for the whole call.
  return Estampado(**doc, imagenes, estampas, textos).hacer(*paginas, destino);
}

}  // namespace qel_pdf_core::estampar

namespace qel_pdf_core::engine {

// The stamping looks its document up itself, as its own first checks come
// before the lookup.
Res<types::ModoFirma> Engine::estampar(types::DocId id, std::vector<std::vector<std::uint8_t>> imagenes,
                                       std::vector<types::Estampa> estampas,
                                       std::vector<types::TextoFecha> textos, std::string destino) const {
  // The arguments are moved into the job, which runs later on the engine thread and must own them.
  return ejecutar<types::ModoFirma>([id, imagenes = std::move(imagenes), estampas = std::move(estampas),
                                     textos = std::move(textos), destino = std::move(destino)](Estado& e) {
    return qel_pdf_core::estampar::estampar(e, id, imagenes, estampas, textos, destino);
  });
}

}  // namespace qel_pdf_core::engine
