// Every writer of PDF files reads what it wrote back through here before the
// file takes its name: a repaired input, an encryption kept or a page tree
// rewritten can each give bytes that MuPDF wrote without complaint and no
// reader opens, or a page whose new content went nowhere.
#include "verificar_escrito.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <mutex>

#include "guardado.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"
#include "secciones.hpp"

namespace qel_pdf_core::verificar {

namespace {

EngineError no_valido(std::string_view que) {
  return EngineError::escritura(fmt::format("el PDF escrito no es válido: {}", que));
}

// The failure a test asked the checks to answer (`FalloDePrueba`), and how
// many pass first.
std::mutex prueba_mutex;
std::optional<EngineError> fallo_de_prueba;
int pasan_de_prueba = 0;

std::optional<EngineError> de_prueba() {
  std::lock_guard cerrojo(prueba_mutex);
  if (!fallo_de_prueba || pasan_de_prueba-- > 0) return std::nullopt;
  return fallo_de_prueba;
}

Res<void> autenticar(pdf_document* d, const std::optional<std::string>& contrasena) {
  if (!mupdf::llamar([&](fz_context* c) { return pdf_needs_password(c, d); })) return {};
  const std::string clave = contrasena.value_or("");
  if (mupdf::llamar([&](fz_context* c) { return pdf_authenticate_password(c, d, clave.c_str()); }) == 0)
    return fallo(no_valido("no se abre con la contraseña del original"));
  return {};
}

// The decoded bytes of a stream, at most `limites::kBytesDeFlujoVerificado`:
// what a writer adds is a stream of its own, far shorter.
std::string leido(pdf_obj* flujo) {
  mupdf::Stream s(mupdf::llamar([&](fz_context* c) { return pdf_open_stream(c, flujo); }));
  std::string datos;
  char trozo[16384];
  while (datos.size() < limites::kBytesDeFlujoVerificado) {
    const std::size_t n = mupdf::llamar([&](fz_context* c) {
      return fz_read(c, s.get(), reinterpret_cast<unsigned char*>(trozo), sizeof trozo);
    });
    if (n == 0) break;
    datos.append(trozo, n);
  }
  return datos;
}

bool es_flujo(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_stream(c, o); }) != 0;
}

// A stream that can be page content: an image or a form named in /Contents
// (a number a repair left empty, taken by a new object) draws garbage.
bool es_contenido(pdf_obj* o) {
  return es_flujo(o) && mupdf::leer([&](fz_context* c) {
           pdf_obj* tipo = pdf_dict_get(c, o, PDF_NAME(Subtype));
           return tipo != PDF_NAME(Image) && tipo != PDF_NAME(Form);
         });
}

// The page's content streams; Escritura when /Contents names anything else.
Res<std::vector<pdf_obj*>> contenidos(pdf_obj* pagina, std::uint32_t indice) {
  pdf_obj* contenido =
      mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, pagina, PDF_NAME(Contents)); });
  const bool arreglo = mupdf::leer([&](fz_context* c) { return pdf_is_array(c, contenido); });
  const int n = arreglo ? mupdf::leer([&](fz_context* c) { return pdf_array_len(c, contenido); })
                        : (contenido == nullptr ? 0 : 1);
  std::vector<pdf_obj*> flujos;
  for (int i = 0; i < n; ++i) {
    pdf_obj* parte =
        arreglo ? mupdf::leer([&](fz_context* c) { return pdf_array_get(c, contenido, i); }) : contenido;
    if (!es_contenido(parte))
      return fallo(
          no_valido(fmt::format("el contenido de la página {} nombra algo que no es un flujo", indice + 1)));
    flujos.push_back(parte);
  }
  return flujos;
}

// The normal appearances of the page's annotations: a stream, or one per state.
std::vector<pdf_obj*> apariencias(pdf_obj* pagina) {
  std::vector<pdf_obj*> flujos;
  mupdf::leer([&](fz_context* c) {
    pdf_obj* anotaciones = pdf_dict_get(c, pagina, PDF_NAME(Annots));
    const int n = pdf_array_len(c, anotaciones);
    for (int i = 0; i < n; ++i) {
      pdf_obj* normal = pdf_dict_getp(c, pdf_array_get(c, anotaciones, i), "AP/N");
      if (pdf_is_stream(c, normal)) {
        flujos.push_back(normal);
        continue;
      }
      const int estados = pdf_dict_len(c, normal);
      for (int e = 0; e < estados; ++e) {
        pdf_obj* estado = pdf_dict_get_val(c, normal, e);
        if (pdf_is_stream(c, estado)) flujos.push_back(estado);
      }
    }
    return 0;
  });
  return flujos;
}

// The page at `indice`, reached through the page tree.
Res<pdf_obj*> pagina_en(pdf_document* d, std::uint32_t indice) {
  pdf_obj* pagina =
      mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_obj(c, d, static_cast<int>(indice)); });
  if (!mupdf::leer([&](fz_context* c) { return pdf_is_dict(c, pagina); }))
    return fallo(no_valido(fmt::format("le falta la página {}", indice + 1)));
  return pagina;
}

Res<void> pagina_tiene(pdf_document* d, std::uint32_t indice, const std::vector<std::string>& anadido) {
  auto encontrada = pagina_en(d, indice);
  if (!encontrada) return fallo(encontrada.error());
  pdf_obj* pagina = *encontrada;
  auto flujos = contenidos(pagina, indice);
  if (!flujos) return fallo(flujos.error());
  for (pdf_obj* a : apariencias(pagina)) flujos->push_back(a);
  std::vector<std::string> textos;
  for (pdf_obj* f : *flujos) textos.push_back(leido(f));
  for (const std::string& ops : anadido) {
    const bool hallado =
        std::ranges::any_of(textos, [&](const std::string& t) { return t.find(ops) != std::string::npos; });
    if (!hallado) return fallo(no_valido(fmt::format("la página {} no dibuja lo añadido", indice + 1)));
  }
  return {};
}

// `arbol`: the page tree may have changed, and is walked to its last page.
Res<void> comprobar(pdf_document* d, const Esperado& esperado, bool arbol) {
  const int paginas = mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, d); });
  if (esperado.paginas ? paginas != static_cast<int>(*esperado.paginas) : paginas < 1)
    return fallo(no_valido(
        fmt::format("tiene {} páginas y debía tener {}", paginas, esperado.paginas ? *esperado.paginas : 1)));
  // The last page found through the tree: a hole in /Kids is met there.
  if (arbol && paginas > 0) {
    if (auto r = pagina_en(d, static_cast<std::uint32_t>(paginas - 1)); !r) return fallo(r.error());
  }
  for (const auto& [indice, anadido] : esperado.anadido) {
    if (indice >= static_cast<std::uint32_t>(paginas))
      return fallo(no_valido(fmt::format("le falta la página {}", indice + 1)));
    if (auto r = pagina_tiene(d, indice, anadido); !r) return r;
  }
  for (const auto& [indice, dibujos] : esperado.dibujos) {
    if (indice >= static_cast<std::uint32_t>(paginas))
      return fallo(no_valido(fmt::format("le falta la página {}", indice + 1)));
    if (auto r = dibuja(d, indice, dibujos); !r) return r;
  }
  for (const auto& [indice, juicios] : esperado.juicios) {
    if (indice >= static_cast<std::uint32_t>(paginas))
      return fallo(no_valido(fmt::format("le falta la página {}", indice + 1)));
    for (const Juicio& juicio : juicios)
      if (auto r = juicio(d, indice); !r) return r;
  }
  // Last: any object read above may have needed a repair.
  if (d->repair_attempted) return fallo(no_valido("solo se abre reparándolo"));
  if (auto e = de_prueba()) return fallo(*e);
  return {};
}

// Every object the newest section of the cross-reference names, read: an
// offset that misses its object makes MuPDF repair the file. Whether one of
// them is a node of the page tree (one with /Kids).
bool leer_seccion(pdf_document* d) {
  bool arbol = false;
  if (d->num_xref_sections < 1) return arbol;
  for (const pdf_xref_subsec* sub = d->xref_sections[0].subsec; sub != nullptr; sub = sub->next) {
    for (int i = 0; i < sub->len; ++i) {
      const char tipo = sub->table[i].type;
      if (tipo != 'n' && tipo != 'o') continue;
      const int num = sub->start + i;
      mupdf::Obj objeto(mupdf::llamar([&](fz_context* c) { return pdf_load_object(c, d, num); }));
      if (d->repair_attempted) return arbol;
      arbol = arbol || mupdf::leer([&](fz_context* c) {
                return pdf_is_array(c, pdf_dict_get(c, objeto.get(), PDF_NAME(Kids)));
              });
    }
  }
  return arbol;
}

// The check of the file `partes` make; `seccion`: an update, whose newest
// section's objects are read first, and whose page tree is walked only where
// the update changed it.
Res<void> comprobar_partes(const secciones::Partes& partes, const Esperado& esperado, bool seccion) {
  try {
    mupdf::Documento d = secciones::abrir(partes);
    if (d->repair_attempted) return fallo(no_valido("solo se abre reparándolo"));
    if (auto r = autenticar(d.get(), esperado.contrasena); !r) return r;
    const bool arbol = !seccion || leer_seccion(d.get());
    return comprobar(d.get(), esperado, arbol);
  } catch (const mupdf::Fallo& f) {
    // The page's doing, not the write's: past the readers' budget, or an
    // image too large for the job's memory.
    if (f.codigo() == mupdf::kSinPresupuesto || f.codigo() == mupdf::kDemasiadoGrande)
      return fallo(mupdf::corrupt(f));
    return fallo(no_valido(f.what()));
  }
}

}  // namespace

Res<void> escrito(std::span<const std::uint8_t> bytes, const Esperado& esperado) {
  return comprobar_partes({bytes}, esperado, false);
}

Res<void> escrito(const types::Incremental& archivo, const Esperado& esperado) {
  if (archivo.original->empty()) return escrito(archivo.anadido, esperado);
  return comprobar_partes({*archivo.original, archivo.anadido}, esperado, true);
}

std::optional<std::string> ultimo_contenido(pdf_document* documento, std::uint32_t pagina) {
  pdf_obj* p = mupdf::llamar(
      [&](fz_context* c) { return pdf_lookup_page_obj(c, documento, static_cast<int>(pagina)); });
  pdf_obj* ultimo = mupdf::leer([&](fz_context* c) {
    pdf_obj* contenido = pdf_dict_get(c, p, PDF_NAME(Contents));
    return pdf_array_get(c, contenido, pdf_array_len(c, contenido) - 1);
  });
  if (!es_flujo(ultimo)) return std::nullopt;
  return leido(ultimo);
}

std::uint32_t paginas(pdf_document* documento) {
  return static_cast<std::uint32_t>(
      std::max(0, mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, documento); })));
}

FalloDePrueba::FalloDePrueba(EngineError error, int pasan) {
  std::lock_guard cerrojo(prueba_mutex);
  fallo_de_prueba = std::move(error);
  pasan_de_prueba = pasan;
}

FalloDePrueba::~FalloDePrueba() {
  std::lock_guard cerrojo(prueba_mutex);
  fallo_de_prueba.reset();
}

}  // namespace qel_pdf_core::verificar
