/*
 * Builds a content processor that passes each operator it sets on to another processor unchanged.
 * `nuevo` allocates the wider Procesador through MuPDF, records the next processor and the
 * filter's state, and fills each listed callback with a `Paso`; a filter then overwrites only the
 * callbacks it changes.
 */
#include "editar/reenvio.hpp"

namespace qel_pdf_core::editar::reenvio {

namespace {

// Declared only: the specialization below matches the callback's function-pointer type so it can
// take its argument list apart.
template <auto M, class F>
struct Paso;

template <auto M, class... A>
struct Paso<M, void (*)(fz_context*, pdf_processor*, A...)> {
  // Has the exact signature of the MuPDF callback it stands in for, so its address fits the field
  // named by M.
  static void f(fz_context* c, pdf_processor* p, A... a) {
    pdf_processor* s = siguiente(p);
    // An operator the next processor leaves null is dropped here rather than called.
    if (s->*M) (s->*M)(c, s, a...);
  }
};

// Closing this processor closes the one it forwards to.
void cerrar(fz_context* c, pdf_processor* p) { pdf_close_processor(c, siguiente(p)); }

}  // namespace

// decltype of the field gives its function-pointer type, which selects the specialization of Paso.
#define QEL_REENVIAR(op) p->op = Paso<&pdf_processor::op, decltype(pdf_processor::op)>::f

pdf_processor* nuevo(fz_context* c, pdf_processor* s, void* e) {
  // Sized for the whole Procesador, whose first member is the pdf_processor, so the pointer MuPDF
  // passes to the callbacks can be read back as ours by `de`.
  auto* q = static_cast<Procesador*>(pdf_new_processor(c, sizeof(Procesador)));
  q->siguiente = s;
  q->estado = e;
  pdf_processor* p = &q->base;
  p->close_processor = cerrar;
  // Copied so this processor reports the same usage as the one it feeds.
  p->usage = s->usage;
  QEL_REENVIAR(op_w);
  QEL_REENVIAR(op_j);
  QEL_REENVIAR(op_J);
  QEL_REENVIAR(op_M);
  QEL_REENVIAR(op_d);
  QEL_REENVIAR(op_ri);
  QEL_REENVIAR(op_i);
  QEL_REENVIAR(op_gs_begin);
  QEL_REENVIAR(op_gs_BM);
  QEL_REENVIAR(op_gs_ca);
  QEL_REENVIAR(op_gs_CA);
  QEL_REENVIAR(op_gs_SMask);
  QEL_REENVIAR(op_gs_end);
  QEL_REENVIAR(op_q);
  QEL_REENVIAR(op_Q);
  QEL_REENVIAR(op_cm);
  QEL_REENVIAR(op_m);
  QEL_REENVIAR(op_l);
  QEL_REENVIAR(op_c);
  QEL_REENVIAR(op_v);
  QEL_REENVIAR(op_y);
  QEL_REENVIAR(op_h);
  QEL_REENVIAR(op_re);
  QEL_REENVIAR(op_S);
  QEL_REENVIAR(op_s);
  QEL_REENVIAR(op_F);
  QEL_REENVIAR(op_f);
  QEL_REENVIAR(op_fstar);
  QEL_REENVIAR(op_B);
  QEL_REENVIAR(op_Bstar);
  QEL_REENVIAR(op_b);
  QEL_REENVIAR(op_bstar);
  QEL_REENVIAR(op_n);
  QEL_REENVIAR(op_W);
  QEL_REENVIAR(op_Wstar);
  QEL_REENVIAR(op_BT);
  QEL_REENVIAR(op_ET);
  QEL_REENVIAR(op_Tc);
  QEL_REENVIAR(op_Tw);
  QEL_REENVIAR(op_Tz);
  QEL_REENVIAR(op_TL);
  QEL_REENVIAR(op_Tf);
  QEL_REENVIAR(op_Tr);
  QEL_REENVIAR(op_Ts);
  QEL_REENVIAR(op_Td);
  QEL_REENVIAR(op_TD);
  QEL_REENVIAR(op_Tm);
  QEL_REENVIAR(op_Tstar);
  QEL_REENVIAR(op_TJ);
  QEL_REENVIAR(op_Tj);
  QEL_REENVIAR(op_squote);
  QEL_REENVIAR(op_dquote);
  QEL_REENVIAR(op_d0);
  QEL_REENVIAR(op_d1);
  QEL_REENVIAR(op_CS);
  QEL_REENVIAR(op_cs);
  QEL_REENVIAR(op_SC_pattern);
  QEL_REENVIAR(op_sc_pattern);
  QEL_REENVIAR(op_SC_shade);
  QEL_REENVIAR(op_sc_shade);
  QEL_REENVIAR(op_SC_color);
  QEL_REENVIAR(op_sc_color);
  QEL_REENVIAR(op_G);
  QEL_REENVIAR(op_g);
  QEL_REENVIAR(op_RG);
  QEL_REENVIAR(op_rg);
  QEL_REENVIAR(op_K);
  QEL_REENVIAR(op_k);
  QEL_REENVIAR(op_BI);
  QEL_REENVIAR(op_sh);
  QEL_REENVIAR(op_Do_image);
  QEL_REENVIAR(op_Do_form);
  QEL_REENVIAR(op_MP);
  QEL_REENVIAR(op_DP);
  QEL_REENVIAR(op_BMC);
  QEL_REENVIAR(op_BDC);
  QEL_REENVIAR(op_EMC);
  QEL_REENVIAR(op_BX);
  QEL_REENVIAR(op_EX);
  QEL_REENVIAR(op_gs_OP);
  QEL_REENVIAR(op_gs_op);
  QEL_REENVIAR(op_gs_OPM);
  QEL_REENVIAR(op_gs_UseBlackPtComp);
  QEL_REENVIAR(op_END);
  return p;
}

#undef QEL_REENVIAR

}  // namespace qel_pdf_core::editar::reenvio
