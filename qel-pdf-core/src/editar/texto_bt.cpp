#include "editar/texto_bt.hpp"

#include <array>
#include <cmath>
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
  std::vector<pdf_obj*> formas;  // kept; released by the caller
  bool plegar = false;
  float h = 1;   // the scaling in force, as a factor
  float tl = 0;  // the leading
  // The line matrix as written, with the scaling folded in.
  fz_matrix linea = fz_identity;
  bool en_texto = false;
  struct Nivel {
    float h, tl;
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
  if (Fija) {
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
}

void siguiente_linea(Estado& e) { e.linea = fz_pre_translate(e.linea, 0, -e.tl); }

void op_Tstar(fz_context* c, pdf_processor* p) {
  siguiente_linea(estado(p));
  reenvio::siguiente(p)->op_Tstar(c, reenvio::siguiente(p));
}

void op_squote(fz_context* c, pdf_processor* p, char* texto, std::size_t n) {
  siguiente_linea(estado(p));
  reenvio::siguiente(p)->op_squote(c, reenvio::siguiente(p), texto, n);
}

void op_dquote(fz_context* c, pdf_processor* p, float aw, float ac, char* texto, std::size_t n) {
  siguiente_linea(estado(p));
  reenvio::siguiente(p)->op_dquote(c, reenvio::siguiente(p), aw, ac, texto, n);
}

void op_q(fz_context* c, pdf_processor* p) {
  Estado& e = estado(p);
  if (e.nivel < static_cast<int>(e.pila.size())) {
    e.pila[static_cast<std::size_t>(e.nivel++)] = {e.h, e.tl};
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
  }
  reenvio::siguiente(p)->op_Q(c, reenvio::siguiente(p));
}

void op_Do_form(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* forma, pdf_obj* recursos) {
  estado(p).formas.push_back(pdf_keep_obj(c, forma));
  pdf_processor* s = reenvio::siguiente(p);
  s->op_Do_form(c, s, nombre, forma, recursos);
}

std::string vista(fz_buffer* b) {
  unsigned char* datos = nullptr;
  const std::size_t n = mupdf::llamar([&](fz_context* c) { return fz_buffer_storage(c, b, &datos); });
  return {reinterpret_cast<const char*>(datos), n};
}

// The rewritten content of one stream, and the forms it draws.
std::string reescrita(pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos,
                      std::vector<mupdf::Obj>& formas) {
  Estado e;
  std::string datos;
  try {
    e.plegar = mupdf::llamar([&](fz_context* c) { return plegable(c, documento, contenido, recursos); });
    mupdf::Buffer buffer(mupdf::llamar([](fz_context* c) { return fz_new_buffer(c, 1024); }));
    reenvio::Ptr salida(
        mupdf::llamar([&](fz_context* c) { return pdf_new_buffer_processor(c, buffer.get(), 0); }));
    reenvio::Ptr filtro(mupdf::llamar([&](fz_context* c) { return reenvio::nuevo(c, salida.get(), &e); }));
    pdf_processor* f = filtro.get();
    f->op_BT = op_BT;
    f->op_ET = op_ET;
    f->op_Do_form = op_Do_form;
    if (e.plegar) {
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
    }
    mupdf::llamar([&](fz_context* c) {
      pdf_process_contents(c, f, documento, recursos, contenido, nullptr);
      pdf_close_processor(c, f);
    });
    datos = vista(buffer.get());
  } catch (...) {
    for (pdf_obj* forma : e.formas) mupdf::Obj suelta(forma);
    throw;
  }
  for (pdf_obj* forma : e.formas) formas.emplace_back(forma);
  return datos;
}

}  // namespace

void normalizar_bt(pdf_document* documento, std::uint32_t indice) {
  pdf_obj* pagina = objetos::pagina(documento, indice);
  std::vector<mupdf::Obj> formas;
  pdf_obj* contenido =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, pagina, PDF_NAME(Contents)); });
  pdf_obj* recursos =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)); });
  const std::string datos = reescrita(documento, contenido, recursos, formas);
  const auto nuevo = estampar::agregar_flujo(documento, datos);
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, pagina, PDF_NAME(Contents), nuevo.get()); });
  std::set<int> vistas;
  for (std::size_t i = 0; i < formas.size(); ++i) {
    pdf_obj* forma = formas[i].get();
    const int numero = mupdf::llamar([&](fz_context* c) { return pdf_to_num(c, forma); });
    if (numero == 0 || !vistas.insert(numero).second) continue;
    pdf_obj* suyos = mupdf::llamar([&](fz_context* c) { return pdf_xobject_resources(c, forma); });
    const std::string datos_forma = reescrita(documento, forma, suyos, formas);
    mupdf::Buffer b(mupdf::llamar([&](fz_context* c) {
      return fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(datos_forma.data()),
                                            datos_forma.size());
    }));
    mupdf::llamar([&](fz_context* c) { pdf_update_stream(c, documento, forma, b.get(), 0); });
  }
}

}  // namespace qel_pdf_core::editar::aplicar
