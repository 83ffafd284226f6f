#include "editar/texto_bt.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "contenido.hpp"
#include "editar/reenvio.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

// ---------------------------------------------------------------------------
// Whether a content stream's horizontal scaling can be folded: it sets some
// scaling other than 100, and inside text objects only where a line starts
// (no text shown since BT, Td, TD, T* or Tm), to a value a matrix can hold.

struct Sondeo {
  pdf_processor base;
  bool en_texto, mostrado, alguna, imposible;
};

Sondeo& sondeo(pdf_processor* p) { return *reinterpret_cast<Sondeo*>(p); }

void s_bt(fz_context*, pdf_processor* p) {
  sondeo(p).en_texto = true;
  sondeo(p).mostrado = false;
}
void s_et(fz_context*, pdf_processor* p) { sondeo(p).en_texto = false; }
void s_linea(fz_context*, pdf_processor* p) { sondeo(p).mostrado = false; }
void s_linea_xy(fz_context* c, pdf_processor* p, float, float) { s_linea(c, p); }
void s_tm(fz_context* c, pdf_processor* p, float, float, float, float, float, float) { s_linea(c, p); }
void s_texto(fz_context*, pdf_processor* p) { sondeo(p).mostrado = true; }
void s_tj(fz_context* c, pdf_processor* p, char*, std::size_t) { s_texto(c, p); }
void s_tj_arreglo(fz_context* c, pdf_processor* p, pdf_obj*) { s_texto(c, p); }
void s_comillas(fz_context* c, pdf_processor* p, float, float, char*, std::size_t) { s_texto(c, p); }

// Scalings a folded matrix holds without losing the glyphs: a hundredth of a
// percent up to a thousand times.
bool escala_valida(float v) { return std::isfinite(v) && std::fabs(v) >= 1e-2f && std::fabs(v) <= 1e5f; }

void s_tz(fz_context*, pdf_processor* p, float v) {
  Sondeo& s = sondeo(p);
  if (v != 100) s.alguna = true;
  if (!escala_valida(v) || (s.en_texto && s.mostrado)) s.imposible = true;
}

bool plegable(fz_context* ctx, pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos) {
  auto* s = static_cast<Sondeo*>(pdf_new_processor(ctx, sizeof(Sondeo)));
  bool si = false;
  fz_try(ctx) {
    s->base.op_BT = s_bt;
    s->base.op_ET = s_et;
    s->base.op_Td = s_linea_xy;
    s->base.op_TD = s_linea_xy;
    s->base.op_Tm = s_tm;
    s->base.op_Tstar = s_linea;
    s->base.op_Tj = s_tj;
    s->base.op_TJ = s_tj_arreglo;
    s->base.op_squote = s_tj;
    s->base.op_dquote = s_comillas;
    s->base.op_Tz = s_tz;
    pdf_process_contents(ctx, &s->base, documento, recursos, contenido, nullptr);
    pdf_close_processor(ctx, &s->base);
    si = s->alguna && !s->imposible;
  }
  fz_always(ctx) { pdf_drop_processor(ctx, &s->base); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return si;
}

// ---------------------------------------------------------------------------
// The rewriting pass. Plain values only: the callbacks run between MuPDF's C
// frames.

struct Estado {
  pdf_document* documento = nullptr;
  pdf_obj* recursos = nullptr;    // where the content's names are, and new ones go
  char letra_de_estado[32] = {};  // the font a graphics state being set sets, by its new name
  float tamano_de_estado = 0;
  pdf_font_desc* fuente_de_estado = nullptr;
  bool plegar = false;
  float h = 1;   // the scaling in force, as a factor
  float tl = 0;  // the leading
  // The line matrix as written, with the scaling folded in.
  fz_matrix linea = fz_identity;
  bool en_texto = false;
  // Where the pen is, as written: the text matrix after the glyphs shown
  // since the line's start, from the font's widths.
  fz_matrix texto = fz_identity;
  bool mostrado = false;     // text shown since the line's start
  bool desconocido = false;  // the pen is not known (a Type 3 or vertical font, an unmapped code)
  bool reubicado = false;    // a Tm of ours placed the line elsewhere than the content's own
  pdf_font_desc* fuente = nullptr;
  float tamano = 0, tc = 0, tw = 0;
  float tz = 1;                                    // the scaling as written, when it is not folded
  std::vector<pdf_font_desc*>* propias = nullptr;  // fonts loaded here, released by the caller
  struct Nivel {
    float h, tl;
    pdf_font_desc* fuente;
    float tamano, tc, tw, tz;
  };
  std::array<Nivel, limites::kPilaDeEstados> pila{};
  int nivel = 0;
  int desbordes = 0;
};

Estado& estado(pdf_processor* p) { return reenvio::estado<Estado>(p); }

fz_matrix escala(float k) { return fz_make_matrix(k, 0, 0, 1, 0, 0); }

void poner_tm(fz_context* c, pdf_processor* s, const fz_matrix& m) {
  s->op_Tm(c, s, m.a, m.b, m.c, m.d, m.e, m.f);
}

// The line's start: the pen is where the line matrix is.
void al_empezar_linea(Estado& e) {
  e.texto = e.linea;
  e.mostrado = false;
  e.desconocido = false;
}

void op_BT(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  s->op_BT(c, s);
  e.en_texto = true;
  e.linea = fz_identity;
  if (e.plegar && e.h != 1) {
    s->op_Tz(c, s, 100);
    e.linea = escala(e.h);
  }
  poner_tm(c, s, e.linea);
  e.reubicado = false;
  al_empezar_linea(e);
}

// The pen moved by the glyphs of `bytes` shown in the current font.
void avanzar(fz_context* c, Estado& e, const unsigned char* bytes, std::size_t n) {
  if (e.desconocido) return;
  if (e.fuente == nullptr || e.fuente->wmode != 0 || e.fuente->font == nullptr ||
      e.fuente->font->t3procs != nullptr) {
    e.desconocido = true;
    return;
  }
  const float h = e.plegar ? 1 : e.tz;
  auto* s = const_cast<unsigned char*>(bytes);
  unsigned char* fin = s + n;
  while (s < fin) {
    unsigned int cpt = 0;
    const int largo = pdf_decode_cmap(e.fuente->encoding, s, fin, &cpt);
    const int cid = pdf_lookup_cmap(e.fuente->encoding, cpt);
    if (largo <= 0 || cid < 0) {
      e.desconocido = true;
      return;
    }
    s += largo;
    const float w = static_cast<float>(pdf_lookup_hmtx(c, e.fuente, cid).w) / 1000;
    const float tx = (w * e.tamano + e.tc + (largo == 1 && cpt == 32 ? e.tw : 0)) * h;
    e.texto = fz_pre_translate(e.texto, tx, 0);
  }
}

// MuPDF's filter carries the room of the glyphs it takes over to the next
// glyph it keeps, as a TJ number in the font in force there: across a Tf
// that changes the size, every kept glyph after it moves by the difference.
// A font changed after text was shown on the line is followed by a Tm where
// the pen stands, so that nothing is carried over it.
void tras_cambio_de_letra(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  if (!e.en_texto || !e.mostrado || e.desconocido) return;
  poner_tm(c, reenvio::siguiente(p), e.texto);
  e.reubicado = true;
  e.mostrado = false;
}

void op_Tf(fz_context* c, pdf_processor* p, const char* nombre, pdf_font_desc* fuente, float tamano) {
  Estado& e = estado(p);
  reenvio::siguiente(p)->op_Tf(c, reenvio::siguiente(p), nombre, fuente, tamano);
  // The interpreter lends the font for the call alone: it is held here until
  // the content is done, as the pen and the saved states read it later.
  if (fuente != nullptr && fuente != e.fuente) {
    e.propias->push_back(nullptr);
    e.propias->back() = pdf_keep_font(c, fuente);
  }
  e.fuente = fuente;
  e.tamano = tamano;
  tras_cambio_de_letra(c, p);
}

void op_Tc(fz_context* c, pdf_processor* p, float v) {
  estado(p).tc = v;
  reenvio::siguiente(p)->op_Tc(c, reenvio::siguiente(p), v);
}

void op_Tw(fz_context* c, pdf_processor* p, float v) {
  estado(p).tw = v;
  reenvio::siguiente(p)->op_Tw(c, reenvio::siguiente(p), v);
}

void op_Tj(fz_context* c, pdf_processor* p, char* texto, std::size_t n) {
  Estado& e = estado(p);
  reenvio::siguiente(p)->op_Tj(c, reenvio::siguiente(p), texto, n);
  avanzar(c, e, reinterpret_cast<const unsigned char*>(texto), n);
  e.mostrado = true;
}

void op_TJ(fz_context* c, pdf_processor* p, pdf_obj* arreglo) {
  Estado& e = estado(p);
  reenvio::siguiente(p)->op_TJ(c, reenvio::siguiente(p), arreglo);
  const float h = e.plegar ? 1 : e.tz;
  for (int i = 0; i < pdf_array_len(c, arreglo); ++i) {
    pdf_obj* o = pdf_array_get(c, arreglo, i);
    if (pdf_is_string(c, o)) {
      avanzar(c, e, reinterpret_cast<const unsigned char*>(pdf_to_str_buf(c, o)), pdf_to_str_len(c, o));
    } else if (pdf_is_number(c, o) && !e.desconocido) {
      e.texto = fz_pre_translate(e.texto, -pdf_to_real(c, o) / 1000 * e.tamano * h, 0);
    }
  }
  e.mostrado = true;
}

void op_ET(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  s->op_ET(c, s);
  // The graphics state after the text object has the scaling it had.
  if (e.plegar && e.en_texto && e.h != 1) s->op_Tz(c, s, e.h * 100);
  e.en_texto = false;
}

void op_Tz(fz_context* c, pdf_processor* p, float v) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  if (!e.plegar) {
    e.tz = v / 100;
    s->op_Tz(c, s, v);
    return;
  }
  const float nueva = v / 100;
  if (!e.en_texto) {
    e.h = nueva;
    s->op_Tz(c, s, v);
    return;
  }
  // At a line's start (the probe made sure): the same line, scaled anew.
  e.linea = fz_concat(escala(nueva / e.h), e.linea);
  e.h = nueva;
  poner_tm(c, s, e.linea);
  e.reubicado = false;
  al_empezar_linea(e);
}

void op_TL(fz_context* c, pdf_processor* p, float v) {
  estado(p).tl = v;
  reenvio::siguiente(p)->op_TL(c, reenvio::siguiente(p), v);
}

// Td and TD move in unscaled text space, which the folded matrix scales.
template <bool Fija>
void op_mover(fz_context* c, pdf_processor* p, float tx, float ty) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  if (Fija) e.tl = -ty;
  if (e.plegar) tx /= e.h;
  e.linea = fz_pre_translate(e.linea, tx, ty);
  al_empezar_linea(e);
  // Once a Tm of ours moved the line matrix, a move relative to it is
  // written where it lands.
  if (e.reubicado) {
    if (Fija) s->op_TL(c, s, -ty);
    poner_tm(c, s, e.linea);
    e.reubicado = false;
  } else if (Fija) {
    s->op_TD(c, s, tx, ty);
  } else {
    s->op_Td(c, s, tx, ty);
  }
}

void op_Tm(fz_context* c, pdf_processor* p, float a, float b, float cc, float d, float ex, float f) {
  Estado& e = estado(p);
  e.linea = fz_make_matrix(a, b, cc, d, ex, f);
  if (e.plegar) e.linea = fz_concat(escala(e.h), e.linea);
  poner_tm(c, reenvio::siguiente(p), e.linea);
  e.reubicado = false;
  al_empezar_linea(e);
}

// The next line; true when it was written as a Tm of ours (the caller then
// writes what T* would have come with).
bool siguiente_linea(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  e.linea = fz_pre_translate(e.linea, 0, -e.tl);
  al_empezar_linea(e);
  if (!e.reubicado) return false;
  poner_tm(c, reenvio::siguiente(p), e.linea);
  e.reubicado = false;
  return true;
}

void op_Tstar(fz_context* c, pdf_processor* p) {
  if (!siguiente_linea(c, p)) reenvio::siguiente(p)->op_Tstar(c, reenvio::siguiente(p));
}

void op_squote(fz_context* c, pdf_processor* p, char* texto, std::size_t n) {
  pdf_processor* s = reenvio::siguiente(p);
  if (siguiente_linea(c, p)) {
    s->op_Tj(c, s, texto, n);
  } else {
    s->op_squote(c, s, texto, n);
  }
  avanzar(c, estado(p), reinterpret_cast<const unsigned char*>(texto), n);
  estado(p).mostrado = true;
}

void op_dquote(fz_context* c, pdf_processor* p, float aw, float ac, char* texto, std::size_t n) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  e.tw = aw;
  e.tc = ac;
  if (e.reubicado) {
    s->op_Tw(c, s, aw);
    s->op_Tc(c, s, ac);
    siguiente_linea(c, p);
    s->op_Tj(c, s, texto, n);
  } else {
    siguiente_linea(c, p);
    s->op_dquote(c, s, aw, ac, texto, n);
  }
  avanzar(c, e, reinterpret_cast<const unsigned char*>(texto), n);
  e.mostrado = true;
}

void op_q(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  if (e.nivel < static_cast<int>(e.pila.size())) {
    e.pila[static_cast<std::size_t>(e.nivel++)] = {e.h, e.tl, e.fuente, e.tamano, e.tc, e.tw, e.tz};
  } else {
    ++e.desbordes;
  }
  reenvio::siguiente(p)->op_q(c, reenvio::siguiente(p));
}

void op_Q(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  if (e.desbordes > 0) {
    --e.desbordes;
  } else if (e.nivel > 0) {
    const Estado::Nivel& n = e.pila[static_cast<std::size_t>(--e.nivel)];
    e.h = n.h;
    e.tl = n.tl;
    e.fuente = n.fuente;
    e.tamano = n.tamano;
    e.tc = n.tc;
    e.tw = n.tw;
    e.tz = n.tz;
  }
  reenvio::siguiente(p)->op_Q(c, reenvio::siguiente(p));
}

// The name `objeto` has in `recursos`' `categoria`: one that names the same
// indirect object already, else the first of `base`, `base`_2, ... free.
void nombrar(fz_context* c, pdf_obj* recursos, pdf_obj* categoria, const char* base, pdf_obj* objeto,
             char (&nombre)[32]) {
  pdf_obj* nombres = pdf_dict_get(c, recursos, categoria);
  if (!pdf_is_dict(c, nombres)) nombres = pdf_dict_put_dict(c, recursos, categoria, 4);
  const int numero = pdf_to_num(c, objeto);
  for (int i = 0; numero != 0 && i < pdf_dict_len(c, nombres); ++i)
    if (const char* suyo = pdf_to_name(c, pdf_dict_get_key(c, nombres, i));
        pdf_to_num(c, pdf_dict_get_val(c, nombres, i)) == numero && std::strlen(suyo) < sizeof nombre) {
      std::snprintf(nombre, sizeof nombre, "%s", suyo);
      return;
    }
  std::snprintf(nombre, sizeof nombre, "%s", base);
  for (int i = 2; pdf_dict_gets(c, nombres, nombre) != nullptr; ++i)
    std::snprintf(nombre, sizeof nombre, "%s_%d", base, i);
  pdf_dict_puts(c, nombres, nombre, objeto);
}

// A graphics state that sets the font: MuPDF's buffer processor writes the
// "gs" alone, and its filter adds a Tf of a font named "ExtGState", which no
// resource holds; the text after it is written without its font, and the
// filter takes it all or places it with another one. The state is drawn
// from a copy without its font, followed by a Tf of the font under a name
// of its own.
void op_gs_begin(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* dic) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  pdf_obj* fuente = pdf_dict_get(c, dic, PDF_NAME(Font));
  if (!pdf_is_array(c, fuente) || e.recursos == nullptr) {
    s->op_gs_begin(c, s, nombre, dic);
    return;
  }
  pdf_obj* copia = pdf_copy_dict(c, dic);
  fz_try(c) {
    pdf_dict_del(c, copia, PDF_NAME(Font));
    char estado_nuevo[32], letra[32];
    nombrar(c, e.recursos, PDF_NAME(ExtGState), "QelEstadoSinLetra", copia, estado_nuevo);
    nombrar(c, e.recursos, PDF_NAME(Font), "QelLetraDeEstado", pdf_array_get(c, fuente, 0), letra);
    s->op_gs_begin(c, s, estado_nuevo, copia);
    std::memcpy(e.letra_de_estado, letra, sizeof letra);
    e.tamano_de_estado = pdf_array_get_real(c, fuente, 1);
    e.propias->push_back(nullptr);
    e.propias->back() = pdf_load_font(c, e.documento, e.recursos, pdf_array_get(c, fuente, 0));
    e.fuente_de_estado = e.propias->back();
  }
  fz_always(c) { pdf_drop_obj(c, copia); }
  fz_catch(c) { fz_rethrow(c); }
}

// The font of the state just set, once the state is.
void op_gs_end(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  pdf_processor* s = reenvio::siguiente(p);
  s->op_gs_end(c, s);
  if (e.letra_de_estado[0] == 0) return;
  s->op_Tf(c, s, e.letra_de_estado, nullptr, e.tamano_de_estado);
  e.letra_de_estado[0] = 0;
  e.fuente = e.fuente_de_estado;
  e.tamano = e.tamano_de_estado;
  tras_cambio_de_letra(c, p);
}

std::string vista(fz_buffer* b) {
  unsigned char* datos = nullptr;
  const std::size_t n = mupdf::llamar([&](fz_context* c) { return fz_buffer_storage(c, b, &datos); });
  return {reinterpret_cast<const char*>(datos), n};
}

}  // namespace

std::string normalizado(pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos) {
  Estado e;
  e.documento = documento;
  e.recursos = recursos;
  std::vector<pdf_font_desc*> propias;
  e.propias = &propias;
  struct Soltar {
    std::vector<pdf_font_desc*>& fuentes;
    ~Soltar() {
      for (pdf_font_desc* f : fuentes) mupdf::leer([&](fz_context* c) { pdf_drop_font(c, f); });
    }
  } soltar{propias};
  e.plegar = mupdf::llamar([&](fz_context* c) { return plegable(c, documento, contenido, recursos); });
  mupdf::Buffer buffer(mupdf::llamar([](fz_context* c) { return fz_new_buffer(c, 1024); }));
  reenvio::Ptr salida(
      mupdf::llamar([&](fz_context* c) { return pdf_new_buffer_processor(c, buffer.get(), 0); }));
  reenvio::Ptr filtro(mupdf::llamar([&](fz_context* c) { return reenvio::nuevo(c, salida.get(), &e); }));
  pdf_processor* f = filtro.get();
  f->op_BT = op_BT;
  f->op_ET = op_ET;
  f->op_gs_begin = op_gs_begin;
  f->op_gs_end = op_gs_end;
  f->op_Tf = op_Tf;
  f->op_Tc = op_Tc;
  f->op_Tw = op_Tw;
  f->op_Tj = op_Tj;
  f->op_TJ = op_TJ;
  f->op_Tz = op_Tz;
  f->op_TL = op_TL;
  f->op_Td = op_mover<false>;
  f->op_TD = op_mover<true>;
  f->op_Tm = op_Tm;
  f->op_Tstar = op_Tstar;
  f->op_squote = op_squote;
  f->op_dquote = op_dquote;
  f->op_q = op_q;
  f->op_Q = op_Q;
  mupdf::llamar([&](fz_context* c) {
    pdf_process_contents(c, f, documento, recursos, contenido, nullptr);
    pdf_close_processor(c, f);
  });
  return vista(buffer.get());
}

void normalizar_bt(pdf_document* documento, std::uint32_t indice) {
  pdf_obj* pagina = objetos::pagina(documento, indice);
  pdf_obj* contenido =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, pagina, PDF_NAME(Contents)); });
  pdf_obj* recursos =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)); });
  const auto nuevo = estampar::agregar_flujo(documento, normalizado(documento, contenido, recursos));
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, pagina, PDF_NAME(Contents), nuevo.get()); });
}

}  // namespace qel_pdf_core::editar::aplicar
