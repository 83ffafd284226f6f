// The page walk of a removal: a processor in front of MuPDF's content
// writer that follows the graphics state, turns paths painted inside the
// areas into "n", draws the forms, pattern cells and soft masks the areas
// reach from copies of this edit's own, and leaves out or blanks the images
// they touch (editar/redaccion.hpp tells what and why). Paths, forms and soft
// masks are walked in recorrido.cpp, pattern colours in recorrido_patron.cpp,
// images in recorrido_imagen.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "editar/contorno.hpp"
#include "editar/reenvio.hpp"
#include "editar/regla.hpp"
#include "editar/tinta.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar::recorrido {

// Covers that cannot remove exactly what lies under them: the file is sound,
// the removal is what this program does not do. The page tells these apart
// by their first words.
constexpr std::string_view kMascara =
    "una tapa cubre parte de una máscara suave que dibuja imágenes: este programa no puede blanquearlas "
    "solo bajo la tapa";
constexpr std::string_view kPatron =
    "una tapa cubre parte de un relleno de patrón que repite texto o imágenes: este programa no puede "
    "quitar solo las copias que quedan bajo la tapa sin cambiar las demás";

// An image an area touches, to be written again once the content is
// filtered (the work is too large for MuPDF's callbacks): its dictionary
// (none for an inline image), its matrix to display space, and the name
// kept for it among the resources that draw it.
struct Pendiente {
  mupdf::Imagen imagen;
  mupdf::Obj original;
  fz_matrix ctm = fz_identity;
  mupdf::Obj recursos;
  char nombre[32] = {};
};

// A tiling pattern whose cells the covers meet in one only, (i, j): it is
// drawn through a copy whose cell holds what that cell holds outside the
// covers, which is right wherever that cell alone is painted.
struct Celda {
  bool activa = false;
  double i = 0, j = 0;
  fz_matrix espacio = fz_identity;  // pattern space to display space
  fz_rect caja{};                   // the cell's box, in pattern space
  float paso_x = 0, paso_y = 0;     // the steps between cells, positive
};

// The graphics state a path needs, kept in fixed storage: the callbacks run
// between MuPDF's C frames and may be left by longjmp.
struct Trazado {
  struct Nivel {
    fz_matrix ctm;
    contorno::Pluma pluma;
    fz_rect recorte;
    bool relleno_oculto, trazo_oculto;
    Celda relleno_celda, trazo_celda;
  };
  pdf_document* documento = nullptr;
  const fz_rect* areas = nullptr;
  std::size_t n_areas = 0;
  pdf_obj* originales = nullptr;  // the resources the content names things in
  pdf_obj* recursos = nullptr;    // where the copies of changed forms and images are named
  std::vector<Pendiente>* pendientes = nullptr;
  int hondura = 0;
  std::array<Nivel, limites::kPilaDeEstados> pila{};
  int nivel = 0;
  int desbordes = 0;      // q beyond the stack, not yet closed
  bool excedido = false;  // too deep to know what lies under an area
  fz_matrix ctm = fz_identity;
  contorno::Pluma pluma;
  fz_rect caja = fz_empty_rect;        // the box of the path's points
  fz_path* camino = nullptr;           // the path being built, in user space
  fz_rect recorte = fz_infinite_rect;  // the clip's box, in display space
  bool recortar = false;               // W or W* waits for the path's end
  // The fill or stroke colour is a tiling pattern whose cell draws text or
  // images: copies of them lie wherever it paints.
  bool relleno_oculto = false, trazo_oculto = false;
  // The fill or stroke colour is a copy of a pattern drawn once under the covers.
  Celda relleno_celda, trazo_celda;
  fz_matrix base = fz_identity;     // the content's own space, where its patterns lie
  bool patron_cortado = false;      // such a pattern paints across an area's edge
  bool mascara_con_imagen = false;  // a soft mask an area touches draws images
  fz_matrix pagina = fz_identity;   // user space to display space
  const Tintas* tintas = nullptr;
  Regla regla = Regla::Caja;  // which glyphs the areas take
  // Paths and images inside the areas go too; otherwise only glyphs are
  // taken, and only in the forms (the page's own are MuPDF's filter's).
  bool graficos = true;
  bool quitado = false;
};

inline Trazado& trazado(pdf_processor* p) { return reenvio::estado<Trazado>(p); }

// The walk of a form or a pattern cell drawn from `t` through `ctm`: one
// level deeper, over the same areas, page and pending copies.
Trazado dentro_de(const Trazado& t, fz_matrix ctm);

// A box of no width or height (a hairline, a rule) is a box all the same.
bool valida(const fz_rect& r);
fz_rect union_de(const fz_rect& a, const fz_rect& b);
fz_rect interseccion(const fz_rect& a, const fz_rect& b);
// Whether `r` lies inside one of the areas, or meets one.
bool dentro(const Trazado& t, const fz_rect& r);
bool toca(const Trazado& t, const fz_rect& r);

// Whether content draws text or images (or forms, which may draw them).
struct Dibuja {
  bool texto = false, imagenes = false;
};

Dibuja lo_que_dibuja(fz_context* ctx, pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos);

// The content `contenido`, drawn with `recursos`, written to `buffer` as the
// walk `t` leaves it.
void filtrar(fz_context* c, Trazado& t, pdf_obj* contenido, pdf_obj* recursos, fz_buffer* buffer);

// The first name of `base`, `base`_2, ... free among the XObjects of
// `recursos`, whose XObject dictionary is replaced by a copy holding `objeto`.
void nombrar(fz_context* c, pdf_obj* recursos, const char* base, pdf_obj* objeto, char (&nombre)[32],
             pdf_obj* categoria = PDF_NAME(XObject));

// A stream of this edit's own with the dictionary of `original` (without
// its encoding), `recursos` as its resources and `datos` as its content.
pdf_obj* flujo_como(fz_context* c, pdf_document* documento, pdf_obj* original, pdf_obj* recursos,
                    fz_buffer* datos);

// The page's resources, inherited or its own.
pdf_obj* recursos_de_pagina(pdf_obj* pagina);

// Whether what paints `r` with the pattern of `celda` shows its cell alone
// (or none); true when the colour is no such copy.
bool sola_celda(const Celda& celda, const fz_rect& r);

// The walk's operators for pattern colours and the text shown with them.
void con_patrones(pdf_processor* filtro);

// The walk's operators for images.
void con_imagenes(pdf_processor* filtro);

// The copies with touched pixels blank of the images the walk set aside,
// named where it kept their names.
Res<void> blanquear_pendientes(pdf_document* documento, const std::vector<Pendiente>& pendientes,
                               std::span<const fz_rect> areas);

}  // namespace qel_pdf_core::editar::aplicar::recorrido
