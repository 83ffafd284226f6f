/*
 * Checks whether content keeps PDF's text-object layout by running it through a MuPDF processor
 * whose callbacks only watch operators. Text operators flag text outside BT/ET, and
 * graphics-state, path, shading, image and form operators flag drawing inside it. BT and ET flag
 * bad nesting, and an open BT at the end is checked last. Each form drawn is checked by a fresh
 * Lector one level deeper, and its result becomes the outer one's.
 */
#include "editar/sintaxis.hpp"

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

constexpr const char* kTextoFuera = "texto fuera de BT/ET";
constexpr const char* kDibujoDentro = "estado gráfico o dibujo dentro de BT/ET";
constexpr const char* kBtDoble = "BT dentro de BT/ET";
constexpr const char* kEtSolo = "ET sin BT";
constexpr const char* kSinEt = "BT sin ET";

// The processor must stay the first member, since lector casts the processor pointer MuPDF passes
// back to the whole struct. dentro and rota are never set before the run, so they start as
// pdf_new_processor's zeroed allocation leaves them.
struct Lector {
  pdf_processor base;
  pdf_document* documento;
  bool dentro;
  int hondura;
  // Points at one of the constants above, so it stays valid after the processor is dropped.
  const char* rota;
};

Lector& lector(pdf_processor* p) { return *reinterpret_cast<Lector*>(p); }

// Later breaks leave rota alone, so the reported rule is the earliest in content order.
void romper(pdf_processor* p, const char* regla) {
  if (lector(p).rota == nullptr) lector(p).rota = regla;
}

void op_BT(fz_context*, pdf_processor* p) {
  if (lector(p).dentro) romper(p, kBtDoble);
  lector(p).dentro = true;
}
void op_ET(fz_context*, pdf_processor* p) {
  if (!lector(p).dentro) romper(p, kEtSolo);
  lector(p).dentro = false;
}

void texto(pdf_processor* p) {
  if (!lector(p).dentro) romper(p, kTextoFuera);
}
void op_Tj(fz_context*, pdf_processor* p, char*, std::size_t) { texto(p); }
void op_TJ(fz_context*, pdf_processor* p, pdf_obj*) { texto(p); }
void op_dquote(fz_context*, pdf_processor* p, float, float, char*, std::size_t) { texto(p); }

void dibujo(pdf_processor* p) {
  if (lector(p).dentro) romper(p, kDibujoDentro);
}
// These differ only in how many numbers the operator takes: none, two, four or six.
void op_0(fz_context*, pdf_processor* p) { dibujo(p); }
void op_cm(fz_context*, pdf_processor* p, float, float, float, float, float, float) { dibujo(p); }
void op_2(fz_context*, pdf_processor* p, float, float) { dibujo(p); }
void op_4(fz_context*, pdf_processor* p, float, float, float, float) { dibujo(p); }
void op_c(fz_context*, pdf_processor* p, float, float, float, float, float, float) { dibujo(p); }
void op_sh(fz_context*, pdf_processor* p, const char*, fz_shade*) { dibujo(p); }
void op_imagen(fz_context*, pdf_processor* p, const char*, fz_image*) { dibujo(p); }
void op_BI(fz_context*, pdf_processor* p, fz_image*, const char*) { dibujo(p); }

std::optional<std::string_view> leer(fz_context* c, pdf_document* documento, pdf_obj* contenido,
                                     pdf_obj* recursos, int hondura);

// A form counts as drawing where it is drawn. Its content is then checked with its own BT/ET
// state, starting outside. Forms are not read once a rule has broken or at
// limites::kFormasEnRedaccion levels deep.
void op_forma(fz_context* c, pdf_processor* p, const char*, pdf_obj* forma, pdf_obj* recursos) {
  dibujo(p);
  Lector& l = lector(p);
  if (l.rota != nullptr || l.hondura >= limites::kFormasEnRedaccion) return;
  if (auto r = leer(c, l.documento, forma, recursos, l.hondura + 1)) l.rota = r->data();
}

std::optional<std::string_view> leer(fz_context* c, pdf_document* documento, pdf_obj* contenido,
                                     pdf_obj* recursos, int hondura) {
  auto* l = static_cast<Lector*>(pdf_new_processor(c, sizeof(Lector)));
  const char* rota = nullptr;
  fz_try(c) {
    l->documento = documento;
    l->hondura = hondura;
    l->base.op_BT = op_BT;
    l->base.op_ET = op_ET;
    l->base.op_Tj = op_Tj;
    l->base.op_squote = op_Tj;
    l->base.op_TJ = op_TJ;
    l->base.op_dquote = op_dquote;
    l->base.op_q = op_0;
    l->base.op_Q = op_0;
    l->base.op_cm = op_cm;
    l->base.op_m = op_2;
    l->base.op_l = op_2;
    l->base.op_c = op_c;
    l->base.op_v = op_4;
    l->base.op_y = op_4;
    l->base.op_h = op_0;
    l->base.op_re = op_4;
    for (auto op : {&pdf_processor::op_S, &pdf_processor::op_s, &pdf_processor::op_F, &pdf_processor::op_f,
                    &pdf_processor::op_fstar, &pdf_processor::op_B, &pdf_processor::op_Bstar,
                    &pdf_processor::op_b, &pdf_processor::op_bstar, &pdf_processor::op_n})
      l->base.*op = op_0;
    l->base.op_sh = op_sh;
    l->base.op_Do_image = op_imagen;
    l->base.op_BI = op_BI;
    l->base.op_Do_form = op_forma;
    pdf_process_contents(c, &l->base, documento, recursos, contenido, nullptr);
    pdf_close_processor(c, &l->base);
    // Content that ends inside a text object.
    if (l->dentro) romper(&l->base, kSinEt);
    // Copied out before fz_always drops the processor holding it.
    rota = l->rota;
  }
  fz_always(c) { pdf_drop_processor(c, &l->base); }
  fz_catch(c) { fz_rethrow(c); }
  if (rota == nullptr) return std::nullopt;
  return std::string_view(rota);
}

}  // namespace

std::optional<std::string_view> regla_rota(pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos) {
  return mupdf::llamar([&](fz_context* c) { return leer(c, documento, contenido, recursos, 0); });
}

}  // namespace qel_pdf_core::editar::aplicar
