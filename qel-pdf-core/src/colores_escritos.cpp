// MuPDF 1.21's content filter (the one a page's content is rewritten through
// before a removing cover) writes every fill and stroke colour back as a
// device colour: "/C1 cs 0.9 0.1 0.6 0.05 scn" comes out as "0.9 0.1 0.6
// 0.05 k", the same numbers under another space. MuPDF, built here without
// colour management, draws both alike; poppler and every reader that
// manages colour draw an ICCBased, CalRGB, Lab, Separation or Indexed
// colour in its own space, so a cover changed colours far outside it. Every
// filter MuPDF makes comes from one entry, wrapped by the linker
// (qel-pdf-core/CMakeLists.txt): the colour each operator sets is noted as
// it goes into the filter, and where the filter writes a device colour of
// the same numbers while the colour was set in a named space, the writer
// behind it is given that space and those numbers instead. Runs in MuPDF's
// C frames: nothing a MuPDF failure may jump over has a destructor, and
// nothing allocates.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// A colour as the content set it: named when through a colour space the
// resources name (not a device space or a pattern).
struct Color {
  bool nombrado = false;
  char nombre[64] = {};
  int n = 0;
  float v[FZ_MAX_COLORS] = {};
};

struct Nivel {
  Color relleno, trazo;
};

// The graphics states the content saved; deeper ones are not followed.
constexpr int kHondura = 32;

// One filter and the processor it writes to, with the operators of each it
// replaced.
struct Cadena {
  pdf_processor* filtro = nullptr;
  pdf_processor* salida = nullptr;
  Nivel pila[kHondura];
  int hondura = 0;
  int exceso = 0;
  // The filter's own.
  void (*drop)(fz_context*, pdf_processor*) = nullptr;
  void (*q)(fz_context*, pdf_processor*) = nullptr;
  void (*Q)(fz_context*, pdf_processor*) = nullptr;
  void (*cs)(fz_context*, pdf_processor*, const char*, fz_colorspace*) = nullptr;
  void (*CS)(fz_context*, pdf_processor*, const char*, fz_colorspace*) = nullptr;
  void (*sc)(fz_context*, pdf_processor*, int, float*) = nullptr;
  void (*SC)(fz_context*, pdf_processor*, int, float*) = nullptr;
};

// The writer's own operators, the same for every writer MuPDF makes (its
// filters write through its buffer processor). A writer stays changed after
// its filter is gone, and is then written through these.
struct Escritor {
  void (*cs)(fz_context*, pdf_processor*, const char*, fz_colorspace*);
  void (*CS)(fz_context*, pdf_processor*, const char*, fz_colorspace*);
  void (*sc)(fz_context*, pdf_processor*, int, float*);
  void (*SC)(fz_context*, pdf_processor*, int, float*);
  void (*g)(fz_context*, pdf_processor*, float);
  void (*G)(fz_context*, pdf_processor*, float);
  void (*rg)(fz_context*, pdf_processor*, float, float, float);
  void (*RG)(fz_context*, pdf_processor*, float, float, float);
  void (*k)(fz_context*, pdf_processor*, float, float, float, float);
  void (*K)(fz_context*, pdf_processor*, float, float, float, float);
};

Escritor de(const pdf_processor* s) {
  return {s->op_cs, s->op_CS, s->op_sc_color, s->op_SC_color, s->op_g,
          s->op_G,  s->op_rg, s->op_RG,       s->op_k,        s->op_K};
}

bool igual(const Escritor& a, const Escritor& b) {
  return a.cs == b.cs && a.CS == b.CS && a.sc == b.sc && a.SC == b.SC && a.g == b.g && a.G == b.G &&
         a.rg == b.rg && a.RG == b.RG && a.k == b.k && a.K == b.K;
}

// Taken from the first writer met; set once, under the lock of the first
// filter's creation, and read only after.
Escritor suyo{};
std::atomic<bool> tomado{false};
std::mutex tomando;

// Filters nest (a form's content is filtered inside its page's); each thread
// runs its own.
constexpr int kCadenas = 8;
thread_local Cadena cadenas[kCadenas];

Cadena* por_filtro(pdf_processor* p) {
  for (Cadena& c : cadenas)
    if (c.filtro == p) return &c;
  return nullptr;
}

Cadena* por_salida(pdf_processor* p) {
  for (Cadena& c : cadenas)
    if (c.salida == p && c.filtro != nullptr) return &c;
  return nullptr;
}

Nivel& actual(Cadena& c) { return c.pila[c.hondura]; }

// Whether the content named a device space (or a pattern) rather than one
// of its resources: by the name, as MuPDF built without colour management
// loads an ICCBased or CalRGB space as the device space it stands for.
bool de_dispositivo(const char* nombre, fz_colorspace* espacio) {
  return espacio == nullptr || std::strcmp(nombre, "Pattern") == 0 ||
         std::strncmp(nombre, "Device", 6) == 0 || std::strcmp(nombre, "G") == 0 ||
         std::strcmp(nombre, "RGB") == 0 || std::strcmp(nombre, "CMYK") == 0;
}

void espacio(fz_context* ctx, Color& color, const char* nombre, fz_colorspace* cs) {
  color.nombrado = !de_dispositivo(nombre, cs) && std::strlen(nombre) < sizeof color.nombre;
  if (!color.nombrado) return;
  std::strcpy(color.nombre, nombre);
  color.n = fz_colorspace_n(ctx, cs);
  for (float& v : color.v) v = 0;
}

void valores(Color& color, int n, const float* v) {
  if (n < 0 || n > FZ_MAX_COLORS) {
    color.nombrado = false;
    return;
  }
  color.n = n;
  for (int i = 0; i < n; ++i) color.v[i] = v[i];
}

// What goes into the filter.

void entra_q(fz_context* ctx, pdf_processor* p) {
  Cadena& c = *por_filtro(p);
  if (c.hondura + 1 < kHondura) {
    c.pila[c.hondura + 1] = c.pila[c.hondura];
    ++c.hondura;
  } else {
    ++c.exceso;
  }
  c.q(ctx, p);
}

void entra_Q(fz_context* ctx, pdf_processor* p) {
  Cadena& c = *por_filtro(p);
  if (c.exceso > 0) {
    --c.exceso;
  } else if (c.hondura > 0) {
    --c.hondura;
  }
  c.Q(ctx, p);
}

void entra_cs(fz_context* ctx, pdf_processor* p, const char* nombre, fz_colorspace* cs) {
  Cadena& c = *por_filtro(p);
  espacio(ctx, actual(c).relleno, nombre, cs);
  c.cs(ctx, p, nombre, cs);
}

void entra_CS(fz_context* ctx, pdf_processor* p, const char* nombre, fz_colorspace* cs) {
  Cadena& c = *por_filtro(p);
  espacio(ctx, actual(c).trazo, nombre, cs);
  c.CS(ctx, p, nombre, cs);
}

void entra_sc(fz_context* ctx, pdf_processor* p, int n, float* v) {
  Cadena& c = *por_filtro(p);
  valores(actual(c).relleno, n, v);
  c.sc(ctx, p, n, v);
}

void entra_SC(fz_context* ctx, pdf_processor* p, int n, float* v) {
  Cadena& c = *por_filtro(p);
  valores(actual(c).trazo, n, v);
  c.SC(ctx, p, n, v);
}

// What comes out of it: a device colour of the numbers last set in a named
// space is written in that space.

bool mismo(const Color& color, int n, const float* v) {
  if (!color.nombrado || color.n != n) return false;
  for (int i = 0; i < n; ++i)
    if (std::fabs(color.v[i] - v[i]) > 1e-4f) return false;
  return true;
}

template <bool Relleno>
bool en_su_espacio(fz_context* ctx, pdf_processor* p, int n, const float* v) {
  Cadena* c = por_salida(p);
  if (c == nullptr) return false;
  const Color& color = Relleno ? actual(*c).relleno : actual(*c).trazo;
  if (!mismo(color, n, v)) return false;
  float valores_[FZ_MAX_COLORS];
  for (int i = 0; i < n; ++i) valores_[i] = v[i];
  if (Relleno) {
    suyo.cs(ctx, p, color.nombre, nullptr);
    suyo.sc(ctx, p, n, valores_);
  } else {
    suyo.CS(ctx, p, color.nombre, nullptr);
    suyo.SC(ctx, p, n, valores_);
  }
  return true;
}

void sale_g(fz_context* ctx, pdf_processor* p, float g) {
  const float v[] = {g};
  if (!en_su_espacio<true>(ctx, p, 1, v)) suyo.g(ctx, p, g);
}
void sale_G(fz_context* ctx, pdf_processor* p, float g) {
  const float v[] = {g};
  if (!en_su_espacio<false>(ctx, p, 1, v)) suyo.G(ctx, p, g);
}
void sale_rg(fz_context* ctx, pdf_processor* p, float r, float g, float b) {
  const float v[] = {r, g, b};
  if (!en_su_espacio<true>(ctx, p, 3, v)) suyo.rg(ctx, p, r, g, b);
}
void sale_RG(fz_context* ctx, pdf_processor* p, float r, float g, float b) {
  const float v[] = {r, g, b};
  if (!en_su_espacio<false>(ctx, p, 3, v)) suyo.RG(ctx, p, r, g, b);
}
void sale_k(fz_context* ctx, pdf_processor* p, float c_, float m, float y, float k) {
  const float v[] = {c_, m, y, k};
  if (!en_su_espacio<true>(ctx, p, 4, v)) suyo.k(ctx, p, c_, m, y, k);
}
void sale_K(fz_context* ctx, pdf_processor* p, float c_, float m, float y, float k) {
  const float v[] = {c_, m, y, k};
  if (!en_su_espacio<false>(ctx, p, 4, v)) suyo.K(ctx, p, c_, m, y, k);
}

// The slot is freed with the filter; its writer, which may already be gone,
// is not touched.
void soltar(fz_context* ctx, pdf_processor* p) {
  Cadena& c = *por_filtro(p);
  auto drop = c.drop;
  c.filtro = c.salida = nullptr;
  if (drop != nullptr) drop(ctx, p);
}

// Whether `s` is a writer MuPDF made, and no other filter's writer already.
bool escritor(pdf_processor* s) {
  if (s == nullptr || por_salida(s) != nullptr) return false;
  const Escritor e = de(s);
  if (!tomado.load(std::memory_order_acquire)) {
    std::lock_guard cerrojo(tomando);
    if (!tomado.load(std::memory_order_relaxed)) {
      if (e.cs == nullptr || e.CS == nullptr || e.sc == nullptr || e.SC == nullptr || e.g == nullptr ||
          e.G == nullptr || e.rg == nullptr || e.RG == nullptr || e.k == nullptr || e.K == nullptr)
        return false;
      suyo = e;
      tomado.store(true, std::memory_order_release);
    }
  }
  return igual(e, suyo);
}

void vigilar(pdf_processor* f, pdf_processor* s) {
  if (f == nullptr || f->op_q == nullptr || f->op_Q == nullptr || f->op_cs == nullptr ||
      f->op_CS == nullptr || f->op_sc_color == nullptr || f->op_SC_color == nullptr || !escritor(s))
    return;
  Cadena* c = por_filtro(nullptr);
  if (c == nullptr) return;  // nested too deep: written as MuPDF writes it
  c->filtro = f;
  c->salida = s;
  c->hondura = c->exceso = 0;
  c->pila[0] = Nivel{};
  c->drop = f->drop_processor;
  c->q = f->op_q;
  c->Q = f->op_Q;
  c->cs = f->op_cs;
  c->CS = f->op_CS;
  c->sc = f->op_sc_color;
  c->SC = f->op_SC_color;
  f->drop_processor = soltar;
  f->op_q = entra_q;
  f->op_Q = entra_Q;
  f->op_cs = entra_cs;
  f->op_CS = entra_CS;
  f->op_sc_color = entra_sc;
  f->op_SC_color = entra_SC;
  s->op_g = sale_g;
  s->op_G = sale_G;
  s->op_rg = sale_rg;
  s->op_RG = sale_RG;
  s->op_k = sale_k;
  s->op_K = sale_K;
}

}  // namespace

extern "C" {

pdf_processor* __real_pdf_new_filter_processor(fz_context* ctx, pdf_document* doc, pdf_processor* chain,
                                               pdf_obj* old_res, pdf_obj* new_res, int struct_parents,
                                               fz_matrix transform, pdf_filter_options* filter);

pdf_processor* __wrap_pdf_new_filter_processor(fz_context* ctx, pdf_document* doc, pdf_processor* chain,
                                               pdf_obj* old_res, pdf_obj* new_res, int struct_parents,
                                               fz_matrix transform, pdf_filter_options* filter) {
  pdf_processor* f =
      __real_pdf_new_filter_processor(ctx, doc, chain, old_res, new_res, struct_parents, transform, filter);
  vigilar(f, chain);
  return f;
}

}  // extern "C"
