// The loops of MuPDF that never look at a cookie, made to look at the unit's
// deadline (trabajo.hpp) through the entries they call once a turn, wrapped
// by the linker (`--wrap`, cmake/costuras.cmake):
//   - `pdf_eval_function`: a function is evaluated a few hundred times to
//     sample a shading and once a colour for a tint transform; a PostScript
//     function of a million operators takes a tenth of a second each time;
//   - `fz_process_shade`: a mesh (Coons and tensor patches, triangles,
//     lattices) is cut into triangles and each is painted through the
//     caller's callback, which is wrapped to check first; a hundred thousand
//     patches of a 12 KB file took two minutes;
//   - `fz_walk_path`: every path flattened for filling or stroking, dashes
//     included, goes through its walker, whose entries are wrapped alike;
//   - `fz_paint_pixmap_with_bbox`: the draw device paints a tiling
//     pattern's cell once per repetition, however small the step (it paints
//     groups with other entries, where stopping midway would lose the
//     group's pixmap);
//   - `fz_pool_alloc`: text extraction takes each character it keeps from
//     its pool, and one operator may show millions of characters.
// Each check is one load of the flag the deadline's watcher sets; past it
// the check throws FZ_ERROR_ABORT as a read of content does
// (presupuesto.cpp), which MuPDF's interpreter passes to its caller.
// Nothing here has a destructor: these run in MuPDF's C frames, between its
// fz_try and a longjmp.
#include "mupdf.hpp"
#include "trabajo.hpp"

namespace {

using qel_pdf_core::trabajo::seguir_o_parar;

// A mesh's triangles, each checked before the caller's callback paints it.
struct Malla {
  fz_shade_process_fn* procesar;
  void* argumento;
};

void triangulo(fz_context* c, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* v) {
  auto* malla = static_cast<Malla*>(arg);
  seguir_o_parar(c);
  malla->procesar(c, malla->argumento, a, b, v);
}

// A path's walk, each segment checked before the caller's walker takes it.
struct Camino {
  const fz_path_walker* walker;
  void* argumento;
};

// Each entry of the walker, checked before the caller's own entry `Campo`.
template <auto Campo, class... Numeros>
void paso(fz_context* c, void* arg, Numeros... numeros) {
  auto* camino = static_cast<Camino*>(arg);
  seguir_o_parar(c);
  (camino->walker->*Campo)(c, camino->argumento, numeros...);
}

// The wrapped entry for `Campo`, absent where the caller's is: MuPDF then
// walks the segment through the compulsory ones.
template <auto Campo, class... Numeros>
auto envuelto(const fz_path_walker* walker) -> void (*)(fz_context*, void*, Numeros...) {
  return walker->*Campo != nullptr ? paso<Campo, Numeros...> : nullptr;
}

}  // namespace

extern "C" {

void __real_pdf_eval_function(fz_context* ctx, pdf_function* func, const float* in, int inlen, float* out,
                              int outlen);
void __real_fz_process_shade(fz_context* ctx, fz_shade* shade, fz_matrix ctm, fz_rect scissor,
                             fz_shade_prepare_fn* prepare, fz_shade_process_fn* process, void* process_arg);
void __real_fz_walk_path(fz_context* ctx, const fz_path* path, const fz_path_walker* walker, void* arg);
void __real_fz_paint_pixmap_with_bbox(fz_pixmap* dst, const fz_pixmap* src, int alpha, fz_irect bbox);
void* __real_fz_pool_alloc(fz_context* ctx, fz_pool* pool, size_t size);

void __wrap_pdf_eval_function(fz_context* ctx, pdf_function* func, const float* in, int inlen, float* out,
                              int outlen) {
  seguir_o_parar(ctx);
  __real_pdf_eval_function(ctx, func, in, inlen, out, outlen);
}

void __wrap_fz_process_shade(fz_context* ctx, fz_shade* shade, fz_matrix ctm, fz_rect scissor,
                             fz_shade_prepare_fn* prepare, fz_shade_process_fn* process, void* process_arg) {
  seguir_o_parar(ctx);
  Malla malla{process, process_arg};
  __real_fz_process_shade(ctx, shade, ctm, scissor, prepare, process != nullptr ? triangulo : nullptr,
                          &malla);
}

void __wrap_fz_walk_path(fz_context* ctx, const fz_path* path, const fz_path_walker* walker, void* arg) {
  seguir_o_parar(ctx);
  using W = fz_path_walker;
  const fz_path_walker contado{envuelto<&W::moveto, float, float>(walker),
                               envuelto<&W::lineto, float, float>(walker),
                               envuelto<&W::curveto, float, float, float, float, float, float>(walker),
                               envuelto<&W::closepath>(walker),
                               envuelto<&W::quadto, float, float, float, float>(walker),
                               envuelto<&W::curvetov, float, float, float, float>(walker),
                               envuelto<&W::curvetoy, float, float, float, float>(walker),
                               envuelto<&W::rectto, float, float, float, float>(walker)};
  Camino camino{walker, arg};
  __real_fz_walk_path(ctx, path, &contado, &camino);
}

// MuPDF gives it no context: the thread's is the one its draw device runs in.
void __wrap_fz_paint_pixmap_with_bbox(fz_pixmap* dst, const fz_pixmap* src, int alpha, fz_irect bbox) {
  seguir_o_parar(qel_pdf_core::mupdf::ctx());
  __real_fz_paint_pixmap_with_bbox(dst, src, alpha, bbox);
}

void* __wrap_fz_pool_alloc(fz_context* ctx, fz_pool* pool, size_t size) {
  seguir_o_parar(ctx);
  return __real_fz_pool_alloc(ctx, pool, size);
}

}  // extern "C"
