#include "jpx_a_escala.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

extern "C" {
#include <openjpeg.h>
}

namespace qel_pdf_core::jpx_a_escala {

namespace {

// What OpenJPEG 2.5 takes to decode, measured on this platform with the
// codestreams of tamano_declarado's test and with headers of up to 65,280
// tiles and 16,384 components: its structures for the headers, about 10 KiB
// for each tile, 1.25 KiB more for each tile and component and 2.5 KiB for
// each component, allocated as the main header is read; then 32 bits for
// each sample of the image it returns and as many for the tile it decodes
// into (one tile is moved into the image rather than copied: 4.1 bytes a
// sample were measured).
constexpr std::uint64_t kPorTesela = 10 << 10;
constexpr std::uint64_t kPorTeselaYComponente = 1280;
constexpr std::uint64_t kPorComponente = 2560;
constexpr std::uint64_t kPorMuestra = 8;
// And its structures for each code-block of every resolution, whatever the
// reduction: measured from a codestream of 12,000 x 12,000 in code-blocks of
// 4 x 4, where they were all it took (3.6 GB for some 12 million blocks).
// Real codestreams use blocks of 64 x 64, for which they are a few
// megabytes; one of blocks of 4 x 4 is refused here before OpenJPEG starts.
constexpr std::uint64_t kPorBloque = 300;
// MuPDF's pixmap besides, a byte per component and pixel (at most four
// colours and an alpha); counted by the allocator as it is made.
constexpr std::uint64_t kComponentesDelPixmap = 5;

std::uint64_t por(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

std::uint64_t mas(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::uint64_t hasta_arriba(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// A side from `a0` to `a1` on a grid subsampled by `d`, at reduction `r`.
std::uint64_t lado(std::uint64_t a0, std::uint64_t a1, std::uint64_t d, std::uint64_t r) {
  const std::uint64_t escala = std::uint64_t{1} << r;
  const std::uint64_t desde = hasta_arriba(hasta_arriba(a0, d), escala);
  const std::uint64_t hasta = hasta_arriba(hasta_arriba(a1, d), escala);
  return hasta > desde ? hasta - desde : 0;
}

std::uint64_t pixeles(const tamano_declarado::CodestreamJpx& c, std::uint64_t r) {
  return por(lado(c.x0, c.x1, 1, r), lado(c.y0, c.y1, 1, r));
}

std::uint64_t muestras(const tamano_declarado::CodestreamJpx& c, std::uint64_t r) {
  std::uint64_t total = 0;
  for (const auto& k : c.componentes)
    total = mas(total, por(lado(c.x0, c.x1, k.dx, r), lado(c.y0, c.y1, k.dy, r)));
  return total;
}

// The code-blocks of every resolution: those of the whole image and a third
// more for the smaller ones.
std::uint64_t bloques(const tamano_declarado::CodestreamJpx& c) {
  const std::uint64_t enteros = hasta_arriba(muestras(c, 0), std::max<std::uint64_t>(c.bloque, 1));
  return mas(enteros, enteros / 3);
}

std::uint64_t cabeceras(const tamano_declarado::CodestreamJpx& c) {
  const std::uint64_t n = c.componentes.size();
  return mas(mas(por(c.teselas, mas(kPorTesela, por(n, kPorTeselaYComponente))), por(n, kPorComponente)),
             por(bloques(c), kPorBloque));
}

Plan plan_de(const tamano_declarado::CodestreamJpx& c, std::uint64_t r) {
  return {r, mas(cabeceras(c), por(muestras(c, r), kPorMuestra))};
}

// All that decoding at `plan` takes, MuPDF's pixmap included.
std::uint64_t total(const tamano_declarado::CodestreamJpx& c, const Plan& plan) {
  const std::uint64_t n = std::min<std::uint64_t>(c.componentes.size(), kComponentesDelPixmap);
  return mas(plan.reserva, por(pixeles(c, plan.reduccion), n));
}

}  // namespace

std::optional<Plan> planear(const tamano_declarado::CodestreamJpx& c, bool solo_medidas,
                            std::uint64_t libre) {
  const std::uint64_t niveles = std::min<std::uint64_t>(c.niveles, 32);
  if (!solo_medidas) {
    for (std::uint64_t r = 0; r <= niveles; ++r) {
      const Plan plan = plan_de(c, r);
      if (pixeles(c, r) <= static_cast<std::uint64_t>(limites::kPixelesDeRender) &&
          total(c, plan) <= libre / 2)
        return plan;
    }
    for (std::uint64_t r = 0; r <= niveles; ++r)
      if (const Plan plan = plan_de(c, r); total(c, plan) <= libre) return plan;
    return std::nullopt;
  }
  const Plan plan = plan_de(c, niveles);
  if (total(c, plan) <= libre) return plan;
  return std::nullopt;
}

bool cabe(tamano_declarado::Bytes datos) {
  const auto c = tamano_declarado::codestream_jpx(datos);
  return !c || planear(*c, true, trabajo::libre()).has_value();
}

}  // namespace qel_pdf_core::jpx_a_escala

// The entries wrapped by the linker: `__real_*` are MuPDF's and OpenJPEG's
// own. They run in MuPDF's C frames, between its fz_try and a longjmp, so no
// object with a destructor lives in them.
namespace {

using qel_pdf_core::jpx_a_escala::Plan;

// The decoding under way on this thread, for OpenJPEG's entries: plain
// values. Inactive, OpenJPEG is called as it was asked (the cover's own
// decoding of JPEG 2000 in bands, editar/filas_imagen.cpp).
struct EnCurso {
  bool activo = false;
  std::uint64_t reduccion = 0;
  // Whether the reference grid is reduced with the components; not when
  // only the image's sizes are wanted.
  bool reducir_lienzo = false;
};

thread_local EnCurso en_curso;

// What the unit decides for `datos`, in plain values.
struct Decision {
  bool legible = false;
  bool cabe = false;
  Plan plan;
};

Decision decidir(const unsigned char* datos, std::size_t largo, bool solo_medidas) {
  const auto c = qel_pdf_core::tamano_declarado::codestream_jpx({datos, largo});
  if (!c) return {};
  const auto plan = qel_pdf_core::jpx_a_escala::planear(*c, solo_medidas, qel_pdf_core::trabajo::libre());
  return {true, plan.has_value(), plan.value_or(Plan{})};
}

// Ends the decoding before it starts, or sets it under way. What OpenJPEG
// then takes is counted block by block as it takes it (openjpeg_contado.cpp),
// so a codestream whose structures outgrow the plan (code-blocks of 4 x 4) is
// stopped where the unit's memory ends.
void empezar(fz_context* ctx, const Decision& d, bool reducir_lienzo) {
  using namespace qel_pdf_core;
  if (!d.legible) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the header of a JPEG 2000 image");
  if (!d.cabe)
    trabajo::rechazar(ctx, "una imagen JPEG 2000 no cabe en la memoria del trabajo ni a su menor resolución");
  en_curso = {true, d.plan.reduccion, reducir_lienzo};
}

void terminar(const Decision&) { en_curso = {}; }

std::uint64_t hasta_arriba(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The image's reference grid at `r`, as OpenJPEG reduced its components:
// MuPDF sizes its pixmap by the grid and places each component on it.
void reducir(opj_image_t& imagen, std::uint64_t r) {
  const std::uint64_t escala = std::uint64_t{1} << r;
  imagen.x0 = static_cast<OPJ_UINT32>(hasta_arriba(imagen.x0, escala));
  imagen.y0 = static_cast<OPJ_UINT32>(hasta_arriba(imagen.y0, escala));
  imagen.x1 = static_cast<OPJ_UINT32>(hasta_arriba(imagen.x1, escala));
  imagen.y1 = static_cast<OPJ_UINT32>(hasta_arriba(imagen.y1, escala));
  for (OPJ_UINT32 k = 0; k < imagen.numcomps; ++k) {
    opj_image_comp_t& c = imagen.comps[k];
    if (c.dx == 0 || c.dy == 0) continue;
    c.x0 = static_cast<OPJ_UINT32>(hasta_arriba(imagen.x0, c.dx));
    c.y0 = static_cast<OPJ_UINT32>(hasta_arriba(imagen.y0, c.dy));
  }
}

}  // namespace

extern "C" {

fz_pixmap* __real_fz_load_jpx(fz_context* ctx, const unsigned char* data, size_t size, fz_colorspace* cs);
void __real_fz_load_jpx_info(fz_context* ctx, const unsigned char* data, size_t size, int* w, int* h,
                             int* xres, int* yres, fz_colorspace** cs);
OPJ_BOOL __real_opj_setup_decoder(opj_codec_t* codec, opj_dparameters_t* parametros);
OPJ_BOOL __real_opj_decode(opj_codec_t* codec, opj_stream_t* flujo, opj_image_t* imagen);

fz_pixmap* __wrap_fz_load_jpx(fz_context* ctx, const unsigned char* data, size_t size, fz_colorspace* cs) {
  const Decision d = decidir(data, size, false);
  empezar(ctx, d, true);
  fz_pixmap* pixmap = nullptr;
  fz_try(ctx) { pixmap = __real_fz_load_jpx(ctx, data, size, cs); }
  fz_always(ctx) { terminar(d); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return pixmap;
}

void __wrap_fz_load_jpx_info(fz_context* ctx, const unsigned char* data, size_t size, int* w, int* h,
                             int* xres, int* yres, fz_colorspace** cs) {
  const Decision d = decidir(data, size, true);
  empezar(ctx, d, false);
  fz_try(ctx) { __real_fz_load_jpx_info(ctx, data, size, w, h, xres, yres, cs); }
  fz_always(ctx) { terminar(d); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

OPJ_BOOL __wrap_opj_setup_decoder(opj_codec_t* codec, opj_dparameters_t* parametros) {
  if (en_curso.activo && parametros != nullptr)
    parametros->cp_reduce = static_cast<OPJ_UINT32>(en_curso.reduccion);
  return __real_opj_setup_decoder(codec, parametros);
}

OPJ_BOOL __wrap_opj_decode(opj_codec_t* codec, opj_stream_t* flujo, opj_image_t* imagen) {
  const OPJ_BOOL hecho = __real_opj_decode(codec, flujo, imagen);
  if (hecho && imagen != nullptr && en_curso.activo && en_curso.reducir_lienzo && en_curso.reduccion > 0)
    reducir(*imagen, en_curso.reduccion);
  return hecho;
}

}  // extern "C"
