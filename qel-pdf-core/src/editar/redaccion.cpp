#include "editar/redaccion.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "carga.hpp"
#include "editar/pagina_pdf.hpp"
#include "editar/recorrido.hpp"
#include "editar/sintaxis.hpp"
#include "editar/teselas.hpp"
#include "editar/texto_bt.hpp"
#include "pdf_objetos.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using glifos::Quitar;
using glifos::rects_de;
using glifos::sin_letras_tomadas;
using recorrido::kPatron;
using recorrido::recursos_de_pagina;
using types::Quad;

constexpr std::string_view kDaniado =
    "el contenido de la página está dañado ({}): quitar lo que cubre la tapa cambiaría texto que debía "
    "quedar";

// The page's own content without the glyphs the rule takes (the forms it
// draws are the walk's).
void quitar_texto(pdf_document* documento, std::uint32_t indice, std::span<const fz_rect> areas, Regla regla,
                  const Tintas* tintas) {
  const PaginaPdf pagina(documento, indice);
  Quitar q{areas.data(), areas.size(), regla, fz_identity, tintas};
  mupdf::llamar([&](fz_context* c) {
    fz_rect caja;
    pdf_page_transform(c, pagina.pdf(), &caja, &q.pagina);
  });
  pdf_filter_options opciones = sin_letras_tomadas(q, false);
  // The filter keeps of the page's resources only the names its content
  // uses, not those its forms without resources of their own use through
  // them; it names nothing new, so the resources stay as they were.
  const mupdf::Obj recursos(
      mupdf::llamar([&](fz_context* c) { return pdf_keep_obj(c, recursos_de_pagina(pagina.pdf()->obj)); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_filter_page_contents(c, documento, pagina.pdf(), &opciones);
    pdf_dict_put(c, pagina.pdf()->obj, PDF_NAME(Resources), recursos.get());
  });
}

// The resource names the content uses, by category, and the forms it draws.
struct Nombres {
  pdf_processor base;
  std::set<std::pair<pdf_obj*, std::string>>* nombres;
  std::vector<pdf_obj*>* formas;
};

void usado(pdf_processor* p, pdf_obj* categoria, const char* nombre) {
  reinterpret_cast<Nombres*>(p)->nombres->emplace(categoria, nombre);
}
void patron_usado(fz_context*, pdf_processor* p, const char* nombre, pdf_pattern*, int, float*) {
  usado(p, PDF_NAME(Pattern), nombre);
}
void sombra_usada(fz_context*, pdf_processor* p, const char* nombre, fz_shade*) {
  usado(p, PDF_NAME(Pattern), nombre);
}
void sombreado_usado(fz_context*, pdf_processor* p, const char* nombre, fz_shade*) {
  usado(p, PDF_NAME(Shading), nombre);
}
void letra_usada(fz_context*, pdf_processor* p, const char* nombre, pdf_font_desc*, float) {
  usado(p, PDF_NAME(Font), nombre);
}
void estado_usado(fz_context*, pdf_processor* p, const char* nombre, pdf_obj*) {
  usado(p, PDF_NAME(ExtGState), nombre);
}
void imagen_usada(fz_context*, pdf_processor* p, const char* nombre, fz_image*) {
  usado(p, PDF_NAME(XObject), nombre);
}
void forma_usada(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* forma, pdf_obj*) {
  usado(p, PDF_NAME(XObject), nombre);
  reinterpret_cast<Nombres*>(p)->formas->push_back(pdf_keep_obj(c, forma));
}

// Whether a Type 3 font among `recursos` draws with the resources of what
// shows it, which may name anything.
bool tipo3_prestado(fz_context* ctx, pdf_obj* recursos) {
  pdf_obj* fuentes = pdf_dict_get(ctx, recursos, PDF_NAME(Font));
  for (int i = 0; i < pdf_dict_len(ctx, fuentes); ++i) {
    pdf_obj* f = pdf_dict_get_val(ctx, fuentes, i);
    if (pdf_dict_get(ctx, f, PDF_NAME(Subtype)) == PDF_NAME(Type3) &&
        !pdf_dict_get(ctx, f, PDF_NAME(Resources)))
      return true;
  }
  return false;
}

// The names `contenido` uses among `recursos`, with those of the forms it
// draws that have no resources of their own and so take these; the forms
// that have their own are added to `formas`, each held once.
void nombres_usados(fz_context* ctx, pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos,
                    std::set<std::pair<pdf_obj*, std::string>>& usados, std::vector<pdf_obj*>& formas,
                    std::set<int>& vistos) {
  std::vector<pdf_obj*> dibujadas;
  auto* n = static_cast<Nombres*>(pdf_new_processor(ctx, sizeof(Nombres)));
  fz_try(ctx) {
    n->nombres = &usados;
    n->formas = &dibujadas;
    n->base.op_sc_pattern = patron_usado;
    n->base.op_SC_pattern = patron_usado;
    n->base.op_sc_shade = sombra_usada;
    n->base.op_SC_shade = sombra_usada;
    n->base.op_sh = sombreado_usado;
    n->base.op_Tf = letra_usada;
    n->base.op_gs_begin = estado_usado;
    n->base.op_Do_image = imagen_usada;
    n->base.op_Do_form = forma_usada;
    pdf_process_contents(ctx, &n->base, documento, recursos, contenido, nullptr);
    pdf_close_processor(ctx, &n->base);
    for (pdf_obj* f : dibujadas) {
      if (!vistos.insert(pdf_to_num(ctx, f)).second) continue;
      if (pdf_xobject_resources(ctx, f) == nullptr)
        nombres_usados(ctx, documento, f, recursos, usados, formas, vistos);
      else
        formas.push_back(pdf_keep_obj(ctx, f));
    }
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, &n->base);
    for (pdf_obj* f : dibujadas) pdf_drop_obj(ctx, f);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Removes from `duenio`'s resources (a page or a form this edit made) what
// its content no longer uses, and from the forms it draws that this edit
// made (numbered `primero` or above) what theirs no longer use. The
// dictionaries changed are copies: the original page's or form's may be
// shared.
void podar(fz_context* ctx, pdf_document* documento, pdf_obj* duenio, int primero, std::set<int>& vistos) {
  pdf_obj* recursos = pdf_dict_get(ctx, duenio, PDF_NAME(Resources));
  if (!pdf_is_dict(ctx, recursos) || tipo3_prestado(ctx, recursos)) return;
  std::set<std::pair<pdf_obj*, std::string>> usados;
  std::vector<pdf_obj*> formas;
  fz_try(ctx) {
    pdf_obj* contenido = pdf_is_stream(ctx, duenio) ? duenio : pdf_dict_get(ctx, duenio, PDF_NAME(Contents));
    nombres_usados(ctx, documento, contenido, recursos, usados, formas, vistos);
    pdf_obj* propios = pdf_copy_dict(ctx, recursos);
    pdf_dict_put_drop(ctx, duenio, PDF_NAME(Resources), propios);
    for (pdf_obj* categoria :
         {PDF_NAME(Font), PDF_NAME(Pattern), PDF_NAME(Shading), PDF_NAME(ExtGState), PDF_NAME(XObject)}) {
      pdf_obj* viejos = pdf_dict_get(ctx, propios, categoria);
      if (!pdf_is_dict(ctx, viejos)) continue;
      pdf_obj* nombres = pdf_copy_dict(ctx, viejos);
      pdf_dict_put_drop(ctx, propios, categoria, nombres);
      for (int i = pdf_dict_len(ctx, nombres) - 1; i >= 0; --i) {
        pdf_obj* clave = pdf_dict_get_key(ctx, nombres, i);
        if (!usados.contains({categoria, pdf_to_name(ctx, clave)})) pdf_dict_del(ctx, nombres, clave);
      }
    }
    for (pdf_obj* f : formas)
      if (pdf_to_num(ctx, f) >= primero) podar(ctx, documento, f, primero, vistos);
  }
  fz_always(ctx) {
    for (pdf_obj* f : formas) pdf_drop_obj(ctx, f);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// MuPDF's filter names a font, pattern or graphics state among the new
// resources when the content selects it, also where everything drawn with
// it was taken: a Type 3 font whose only glyph a cover took, or a pattern
// only a removed path painted, would stay in the file with what its glyphs
// and cells draw; and the copies of forms made for the covers start with all
// of their originals' resources, the removed image and the font of the
// removed words among them. Whatever the content of the page, and of those
// copies, no longer uses leaves their resources (unless a Type 3 font draws
// with the resources of what shows it, which may name anything).
void podar_recursos(pdf_document* documento, std::uint32_t indice, int primero) {
  pdf_obj* objeto = objetos::pagina(documento, indice);
  mupdf::llamar([&](fz_context* ctx) {
    std::set<int> vistos;
    podar(ctx, documento, objeto, primero, vistos);
  });
}

}  // namespace

Res<void> redactar(pdf_document* documento, std::uint32_t pagina, std::span<const Quad> quads,
                   const OpcionesRedaccion& opciones) {
  if (quads.empty()) return {};
  try {
    carga::comprobar_bajo_tapa(documento, pagina);
    // The content as the file has it, for judging it if the guard fires.
    pdf_obj* objeto = objetos::pagina(documento, pagina);
    const mupdf::Obj contenido(mupdf::llamar(
        [&](fz_context* c) { return pdf_keep_obj(c, pdf_dict_get(c, objeto, PDF_NAME(Contents))); }));
    const mupdf::Obj recursos(
        mupdf::llamar([&](fz_context* c) { return pdf_keep_obj(c, recursos_de_pagina(objeto)); }));
    // Glyphs are judged by their ink where the rule looks at it, as the page
    // draws them before anything is rewritten or taken; the kept ones stay
    // where they were, so one reading serves before and after.
    std::optional<Tintas> tintas;
    if (opciones.regla == Regla::Caja) tintas = Tintas::de_pagina(PaginaPdf(documento, pagina).fz());
    const Tintas* t = tintas ? &*tintas : nullptr;
    const auto antes = letreros(documento, pagina, t);
    normalizar_bt(documento, pagina);
    // Objects from here on are this edit's own.
    const int primero = mupdf::llamar([&](fz_context* c) { return pdf_xref_len(c, documento); });
    if (auto r = quitar_dibujado(documento, pagina, quads, opciones, t); !r) return fallo(r.error());
    quitar_texto(documento, pagina, rects_de(quads), opciones.regla, t);
    if (opciones.graficos) {
      podar_recursos(documento, pagina, primero);
      // A kept glyph painted with a pattern whose cell draws text or images
      // keeps the copies that lie under the cover where the glyph reaches.
      if (patron_bajo_tapa(PaginaPdf(documento, pagina).fz(), rects_de(quads)))
        return fallo(EngineError::formato_no_admitido(kPatron));
    }
    if (auto m = movidos(antes, letreros(documento, pagina, t), quads, opciones.regla)) {
      // Text laid out against PDF's rules is written back by MuPDF's filter
      // in its own way: the file is damaged, and says so.
      if (auto regla = regla_rota(documento, contenido.get(), recursos.get()))
        return fallo(EngineError::corrupt(fmt::format(kDaniado, *regla)));
      return fallo(inexacta(*m));
    }
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

EngineError inexacta(std::string_view porque) {
  return EngineError::formato_no_admitido(fmt::format("{}: {}", kInexacta, porque));
}

}  // namespace qel_pdf_core::editar::aplicar
