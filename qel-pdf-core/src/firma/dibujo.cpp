#include "firma/dibujo.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "carga.hpp"
#include "firma/valores.hpp"
#include "presupuesto.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::dibujo {

namespace {

constexpr int kOculta = 2;
constexpr int kImprime = 4;
constexpr int kSinVista = 32;

int banderas(pdf_obj* anotacion) {
  pdf_obj* f = valores::resolver(valores::obtener(anotacion, "F"));
  return mupdf::llamar([&](fz_context* c) { return pdf_is_int(c, f) ? pdf_to_int(c, f) : 0; });
}

using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;

// A pixel darker than this in some channel is ink; lighter, paper or the
// faint edge of a glyph drawn small.
constexpr unsigned char kTinta = 0xE0;

// Fewer changed pixels over ink than this are a border's edge beside a
// glyph, not a covered glyph: a digit of 10-point text drawn at the
// comparison's size inks a few dozen.
constexpr int kPixelesCubiertos = 8;

}  // namespace

Dibujo dibujar(pdf_document* d, std::uint32_t indice, Uso uso, const std::set<int>& sin) {
  const mupdf::Pagina pagina = carga::cargar(d, indice);
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina.get()); });
  const float lado = std::max(caja.x1 - caja.x0, caja.y1 - caja.y0);
  Dibujo dibujo;
  dibujo.escala = lado > limites::kLadoDeDibujoComparado ? limites::kLadoDeDibujoComparado / lado : 1.0f;
  const fz_matrix ctm = fz_scale(dibujo.escala, dibujo.escala);
  pdf_page* pdf = mupdf::llamar([&](fz_context* c) { return pdf_page_from_fz_page(c, pagina.get()); });
  dibujo.pixmap = mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_with_bbox(c, fz_device_rgb(c), fz_round_rect(fz_transform_rect(caja, ctm)), nullptr,
                                   0);
  }));
  mupdf::llamar([&](fz_context* c) { fz_clear_pixmap_with_value(c, dibujo.pixmap.get(), 0xFF); });
  const Dispositivo dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_draw_device(c, ctm, dibujo.pixmap.get()); }));
  // The page's content, then its annotations and widgets as MuPDF runs
  // them, one by one, leaving out those of `sin`; nothing in the document
  // changes. In print only the annotations that print are run (one printed
  // and not shown is left out of both drawings alike).
  mupdf::llamar([&](fz_context* c) {
    pdf_run_page_contents_with_usage(c, pdf, dispositivo.get(), fz_identity,
                                     uso == Uso::Impresion ? "Print" : "View", nullptr);
    const auto correr = [&](pdf_annot* a) {
      pdf_obj* o = pdf_annot_obj(c, a);
      if (sin.contains(pdf_to_num(c, o))) return;
      if (uso == Uso::Impresion && (pdf_dict_get_int(c, o, PDF_NAME(F)) & kImprime) == 0) return;
      pdf_run_annot(c, a, dispositivo.get(), fz_identity, nullptr);
    };
    for (pdf_annot* a = pdf_first_annot(c, pdf); a != nullptr; a = pdf_next_annot(c, a)) correr(a);
    for (pdf_annot* a = pdf_first_widget(c, pdf); a != nullptr; a = pdf_next_widget(c, a)) correr(a);
    fz_close_device(c, dispositivo.get());
  });
  presupuesto::comprobar();
  return dibujo;
}

bool usos_distintos(pdf_document* d, std::uint32_t indice) {
  pdf_obj* raiz = valores::resolver(
      valores::obtener(mupdf::llamar([&](fz_context* c) { return pdf_trailer(c, d); }), "Root"));
  if (valores::obtener(raiz, "OCProperties") != nullptr) return true;
  pdf_obj* pagina =
      mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_obj(c, d, static_cast<int>(indice)); });
  for (pdf_obj* a : valores::elementos(valores::resolver(valores::obtener(pagina, "Annots")))) {
    const int f = banderas(valores::resolver(a));
    if ((f & kOculta) != 0) continue;
    if (((f & kSinVista) == 0) != ((f & kImprime) != 0)) return true;
  }
  return false;
}

bool distintos(const Dibujo& a, const Dibujo& b) {
  const fz_pixmap& x = *a.pixmap.get();
  const fz_pixmap& y = *b.pixmap.get();
  if (x.w != y.w || x.h != y.h || x.n != y.n || x.x != y.x || x.y != y.y) return true;
  const std::size_t largo = static_cast<std::size_t>(x.w) * static_cast<std::size_t>(x.n);
  for (int fila = 0; fila < x.h; ++fila) {
    if (std::memcmp(x.samples + static_cast<std::ptrdiff_t>(fila) * x.stride,
                    y.samples + static_cast<std::ptrdiff_t>(fila) * y.stride, largo) != 0)
      return true;
  }
  return false;
}

bool cubre(const Dibujo& con, const Dibujo& sin, const Dibujo& base) {
  const fz_pixmap& x = *con.pixmap.get();
  const fz_pixmap& y = *sin.pixmap.get();
  const fz_pixmap& z = *base.pixmap.get();
  const auto igual = [](const fz_pixmap& p, const fz_pixmap& q) {
    return p.w == q.w && p.h == q.h && p.n == q.n && p.x == q.x && p.y == q.y;
  };
  if (!igual(x, y) || !igual(x, z)) return false;
  const std::size_t n = static_cast<std::size_t>(x.n);
  int cubiertos = 0;
  for (int fila = 0; fila < x.h; ++fila) {
    const unsigned char* p = x.samples + static_cast<std::ptrdiff_t>(fila) * x.stride;
    const unsigned char* q = y.samples + static_cast<std::ptrdiff_t>(fila) * y.stride;
    const unsigned char* t = z.samples + static_cast<std::ptrdiff_t>(fila) * z.stride;
    if (std::memcmp(p, q, static_cast<std::size_t>(x.w) * n) == 0) continue;
    for (int col = 0; col < x.w; ++col) {
      const std::size_t k = static_cast<std::size_t>(col) * n;
      if (std::memcmp(p + k, q + k, n) == 0) continue;
      if (std::any_of(t + k, t + k + n, [](unsigned char v) { return v < kTinta; }) &&
          ++cubiertos >= kPixelesCubiertos)
        return true;
    }
  }
  return false;
}

}  // namespace qel_pdf_core::firma_digital::dibujo
