/*
 * Measures what a PDF page draws before the page is used. A Medida walks from the page dictionary
 * through its content, resources, forms, patterns, Type 3 glyphs and annotation appearances,
 * decoding each stream once and throwing kSinPresupuesto once the decoded bytes pass
 * limites::kBytesDeContenido. Each MuPDF read goes through mupdf::o_bien, so a read that fails
 * gives an absent or false value and the walk goes on. comprobar_bajo_tapa also runs the loaded
 * page once into a device without entries, under the kFlujosBajoTapa budget.
 */
#include "carga.hpp"

#include <fmt/format.h>
#include <array>
#include <memory>
#include <unordered_set>
#include <vector>

#include "imagen_declarada.hpp"
#include "presupuesto.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::carga {

namespace {

// Reads of the object tree: an unreadable entry is an absent one.
pdf_obj* leer(pdf_obj* dict, pdf_obj* clave) {
  // A failed lookup gives nullptr, so a broken dictionary reads as a missing key.
  return mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, dict, clave); },
                       static_cast<pdf_obj*>(nullptr));
}

bool flujo(pdf_obj* o) {
  return mupdf::o_bien([&](fz_context* c) { return pdf_is_stream(c, o); }, 0) != 0;
}

bool dict(pdf_obj* o) {
  return mupdf::o_bien([&](fz_context* c) { return pdf_is_dict(c, o); }, 0) != 0;
}

// False as well when the key is missing or the lookup fails.
bool nombrado(pdf_obj* o, pdf_obj* clave, pdf_obj* nombre) {
  return mupdf::o_bien([&](fz_context* c) { return pdf_name_eq(c, pdf_dict_get(c, o, clave), nombre); }, 0) !=
         0;
}

// The walk over what a page draws, with the bytes decoded so far.
class Medida {
 public:
  explicit Medida(pdf_obj* pagina) { pendientes_.push_back(pagina); }

  // The page itself is measured directly. Resource dictionaries found on the way, including those
  // of forms and Type 3 fonts, are pushed and drained by the loop, so nested resources need no
  // recursion.
  void recorrer() {
    pdf_obj* pagina = pendientes_.back();
    pendientes_.pop_back();
    contenido(leer(pagina, PDF_NAME(Contents)));
    recursos(
        mupdf::o_bien([&](fz_context* c) { return pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)); },
                      static_cast<pdf_obj*>(nullptr)));
    anotaciones(leer(pagina, PDF_NAME(Annots)));
    while (!pendientes_.empty()) {
      pdf_obj* r = pendientes_.back();
      pendientes_.pop_back();
      de_recursos(r);
    }
  }

 private:
  // Each object once: a stream or a dictionary reached again adds nothing.
  bool nuevo(pdf_obj* o) {
    const int num = mupdf::o_bien([&](fz_context* c) { return pdf_to_num(c, o); }, 0);
    // Indirect objects are keyed by object number, so two references to one object count once;
    // direct objects, whose number is 0, are keyed by address.
    return num > 0 ? numeros_.insert(num).second : directos_.insert(o).second;
  }

  void contenido(pdf_obj* c) {
    // Contents is a single stream or an array of them; a failed element read gives nullptr, which
    // medir skips.
    if (mupdf::o_bien([&](fz_context* x) { return pdf_is_array(x, c); }, 0) != 0) {
      const int n = mupdf::o_bien([&](fz_context* x) { return pdf_array_len(x, c); }, 0);
      for (int i = 0; i < n; ++i)
        medir(mupdf::o_bien([&](fz_context* x) { return pdf_array_get(x, c, i); },
                            static_cast<pdf_obj*>(nullptr)));
    } else {
      medir(c);
    }
  }

  // A stream that draws, with its own resources.
  void dibujo(pdf_obj* f) {
    // A value that is not a stream draws nothing here and adds nothing.
    if (!flujo(f)) return;
    medir(f);
    recursos(leer(f, PDF_NAME(Resources)));
  }

  void recursos(pdf_obj* r) {
    // A resource dictionary already seen is not queued again, which also ends cycles between
    // forms.
    if (dict(r) && nuevo(r)) pendientes_.push_back(r);
  }

  void de_recursos(pdf_obj* r) {
    por_entrada(leer(r, PDF_NAME(XObject)), [&](const char* nombre, pdf_obj* x) {
      if (nombrado(x, PDF_NAME(Subtype), PDF_NAME(Form))) {
        dibujo(x);
      } else if (nombrado(x, PDF_NAME(Subtype), PDF_NAME(Image)) && nuevo(x)) {
        imagen_declarada::comprobar_imagen(nombre, x);
      }
    });
    por_valor(leer(r, PDF_NAME(Pattern)), [&](pdf_obj* p) { dibujo(p); });
    por_valor(leer(r, PDF_NAME(Font)), [&](pdf_obj* f) {
      if (!nombrado(f, PDF_NAME(Subtype), PDF_NAME(Type3)) || !nuevo(f)) return;
      por_valor(leer(f, PDF_NAME(CharProcs)), [&](pdf_obj* g) { medir(g); });
      recursos(leer(f, PDF_NAME(Resources)));
    });
  }

  void anotaciones(pdf_obj* a) {
    const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, a); }, 0);
    for (int i = 0; i < n; ++i) {
      pdf_obj* anotacion = mupdf::o_bien([&](fz_context* c) { return pdf_array_get(c, a, i); },
                                         static_cast<pdf_obj*>(nullptr));
      // The normal appearance is either one stream or a dictionary of states, each measured.
      pdf_obj* normal = leer(leer(anotacion, PDF_NAME(AP)), PDF_NAME(N));
      if (flujo(normal)) {
        dibujo(normal);
      } else {
        por_valor(normal, [&](pdf_obj* estado) { dibujo(estado); });
      }
    }
  }

  template <class F>
  void por_valor(pdf_obj* d, F&& f) {
    por_entrada(d, [&](const char*, pdf_obj* v) { f(v); });
  }

  // Each entry of the dictionary `d`, its key's name ("" for one that is
  // not a name) and its value.
  template <class F>
  void por_entrada(pdf_obj* d, F&& f) {
    if (!dict(d)) return;
    const int n = mupdf::o_bien([&](fz_context* c) { return pdf_dict_len(c, d); }, 0);
    for (int i = 0; i < n; ++i) {
      const char* clave =
          mupdf::o_bien([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, d, i)); },
                        static_cast<const char*>(""));
      f(clave, mupdf::o_bien([&](fz_context* c) { return pdf_dict_get_val(c, d, i); },
                             static_cast<pdf_obj*>(nullptr)));
    }
  }

  // Decodes the stream `f` until its end or past what is left of the budget.
  void medir(pdf_obj* f) {
    // A repeated or non-stream object costs nothing.
    if (!flujo(f) || !nuevo(f)) return;
    imagen_declarada::comprobar_contenido(f);
    mupdf::Stream s;
    try {
      // A stream that cannot be opened is skipped: only decoded bytes count.
      s = mupdf::Stream(mupdf::llamar([&](fz_context* c) { return pdf_open_stream(c, f); }));
    } catch (const mupdf::Fallo&) {
      return;
    }
    while (true) {
      // Reads 64 KiB at a time into bloque_; a read error gives 0 and ends this stream with what
      // it gave already counted.
      const std::size_t leidos = mupdf::o_bien(
          [&](fz_context* c) { return fz_read(c, s.get(), bloque_.data(), bloque_.size()); }, std::size_t{0});
      if (leidos == 0) return;
      // bytes_ is shared by all the page's streams, so two streams each under the cap can together
      // pass it.
      bytes_ += leidos;
      if (bytes_ > limites::kBytesDeContenido)
        throw mupdf::Fallo(mupdf::kSinPresupuesto, fmt::format("la página dibuja más de {} MiB de contenido",
                                                               limites::kBytesDeContenido >> 20));
    }
  }

  std::vector<pdf_obj*> pendientes_;
  std::unordered_set<int> numeros_;
  std::unordered_set<pdf_obj*> directos_;
  std::uint64_t bytes_ = 0;
  std::array<unsigned char, 65536> bloque_{};
};

}  // namespace

void comprobar(fz_page* pagina) {
  // Starts the thread's budget before the page is read.
  presupuesto::empezar();
  pdf_page* pdf = mupdf::llamar([&](fz_context* c) { return pdf_page_from_fz_page(c, pagina); });
  // A page that is not a PDF page has nothing to measure.
  if (pdf == nullptr) return;
  // Medida holds a 64 KiB buffer, so it lives on the heap, not the stack.
  auto medida = std::make_unique<Medida>(pdf->obj);
  medida->recorrer();
}

mupdf::Pagina cargar(pdf_document* documento, std::uint32_t indice) {
  mupdf::Pagina cargada(mupdf::llamar(
      [&](fz_context* c) { return fz_load_page(c, &documento->super, static_cast<int>(indice)); }));
  // If the check throws, the loaded page is dropped by its owner as the exception leaves.
  comprobar(cargada.get());
  return cargada;
}

void comprobar_bajo_tapa(pdf_document* documento, std::uint32_t indice) {
  const mupdf::Pagina pagina = cargar(documento, indice);
  // Replaces the ordinary budget that cargar started with the tighter one for the run.
  presupuesto::empezar(limites::kFlujosBajoTapa);
  // A device without entries: only the runs are wanted, not what they draw.
  using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;
  const Dispositivo nulo(
      mupdf::llamar([](fz_context* c) { return fz_new_device_of_size(c, sizeof(fz_device)); }));
  mupdf::correr_contenido(pagina.get(), nulo.get());
  // Checked after the run against the kFlujosBajoTapa budget.
  presupuesto::comprobar();
  // The removal that follows counts as any other work on the page.
  presupuesto::empezar();
}

}  // namespace qel_pdf_core::carga
