// Images in the page walk: one inside an area is left out, one an area
// touches is drawn from a copy whose touched pixels are blank
// (editar/imagen_tapada.hpp), made once the content is filtered.
#include <cstring>

#include "editar/imagen_tapada.hpp"
#include "editar/recorrido.hpp"

namespace qel_pdf_core::editar::aplicar::recorrido {

namespace {

// What becomes of an image drawn with the current matrix: kept, dropped
// (inside an area), or redrawn from a copy whose touched pixels are blank.
enum class Destino { Igual, Fuera, Copia };

Destino destino_de(const Trazado& t) {
  const fz_rect caja = fz_transform_rect(fz_unit_rect, t.ctm);
  if (t.desbordes > 0 || !toca(t, caja)) return Destino::Igual;
  if (dentro(t, caja)) return Destino::Fuera;
  return Destino::Copia;
}

// An image an area touches: left out when it lies inside one, else drawn
// under a name kept for a copy whose touched pixels are blank (white, or not
// painted for a stencil mask), made once the content is filtered. False for an image no area touches, which
// the caller passes on as it came. `original` is the image's dictionary, if it has one.
// A stencil mask paints the fill colour through its unit square. Its pixels
// under an area are blanked, whatever the colour draws there; but a copy of a
// pattern made for one cell is wrong in any other it shows.
void pintar_mascara(Trazado& t, fz_image* imagen, Destino d) {
  if (imagen == nullptr || !imagen->imagemask || d == Destino::Fuera || t.desbordes > 0) return;
  const fz_rect r = interseccion(fz_transform_rect(fz_unit_rect, t.ctm), t.recorte);
  if (!sola_celda(t.relleno_celda, r)) t.patron_cortado = true;
}

bool redibujar_tocada(fz_context* c, Trazado& t, pdf_processor* s, fz_image* imagen, pdf_obj* original) {
  const Destino d = destino_de(t);
  pintar_mascara(t, imagen, d);
  if (d == Destino::Igual) return false;
  t.quitado = true;
  if (d == Destino::Fuera) return true;
  char nombre[32];
  // The name is held by a placeholder until the copy is made: a null would
  // leave it free, and every touched image of the page would take it.
  nombrar(c, t.recursos, "QelImagen", PDF_TRUE, nombre);
  // No MuPDF call may leave while the record is being made.
  t.pendientes->push_back({mupdf::Imagen(fz_keep_image(c, imagen)),
                           mupdf::Obj(pdf_keep_obj(c, original)),
                           t.ctm,
                           mupdf::Obj(pdf_keep_obj(c, t.recursos)),
                           {}});
  std::memcpy(t.pendientes->back().nombre, nombre, sizeof nombre);
  s->op_Do_image(c, s, nombre, imagen);
  return true;
}

void op_Do_image(fz_context* c, pdf_processor* p, const char* nombre, fz_image* imagen) {
  Trazado& t = trazado(p);
  pdf_processor* s = reenvio::siguiente(p);
  pdf_obj* original = pdf_dict_gets(c, pdf_dict_get(c, t.originales, PDF_NAME(XObject)), nombre);
  if (!redibujar_tocada(c, t, s, imagen, original)) s->op_Do_image(c, s, nombre, imagen);
}

// An inline image that an area touches comes back as an image object.
void op_BI(fz_context* c, pdf_processor* p, fz_image* imagen, const char* espacio) {
  pdf_processor* s = reenvio::siguiente(p);
  if (!redibujar_tocada(c, trazado(p), s, imagen, nullptr)) s->op_BI(c, s, imagen, espacio);
}

}  // namespace

void con_imagenes(pdf_processor* filtro) {
  filtro->op_Do_image = op_Do_image;
  filtro->op_BI = op_BI;
}

Res<void> blanquear_pendientes(pdf_document* documento, const std::vector<Pendiente>& pendientes,
                               std::span<const fz_rect> areas) {
  for (const Pendiente& p : pendientes) {
    auto nueva = blanqueada(documento, p.imagen.get(), p.original.get(), p.ctm, areas);
    if (!nueva) return fallo(nueva.error());
    mupdf::llamar([&](fz_context* c) {
      pdf_dict_puts(c, pdf_dict_get(c, p.recursos.get(), PDF_NAME(XObject)), p.nombre, nueva->get());
    });
  }
  return {};
}

}  // namespace qel_pdf_core::editar::aplicar::recorrido
