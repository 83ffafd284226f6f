// Composing a new PDF file from pages of open documents.
#include "qel_pdf_core/componer.hpp"

#include <algorithm>

#include "componer/composicion.hpp"
#include "escribir/copia.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;
using types::DocId;
using types::PaginaRef;

namespace {

// The first failure is returned: document not open, document locked, or a page that pagina_valida
// refuses.
Res<void> validar(engine::Estado& estado, const PaginaRef& ref) {
  auto documento = engine::documento_abierto(estado, ref.doc);
  if (!documento) return fallo(documento.error());
  if ((*documento)->bloqueado()) return fallo(EngineError::Tipo::Locked);
  return (*documento)->pagina_valida(ref.page);
}

// The distinct sources in order of first appearance, each with its pages in
// request order.
struct Agrupacion {
  std::vector<DocId> fuentes;
  std::unordered_map<DocId, std::vector<std::uint32_t>> por_fuente;
};

// try_emplace makes an empty list only on a document's first appearance, which is when it joins
// fuentes. Example: (A,1),(B,0),(A,3) give fuentes [A,B], A→[1,3], B→[0]; a page asked twice is
// listed twice.
Agrupacion agrupar(const std::vector<PaginaRef>& paginas) {
  Agrupacion g;
  for (const PaginaRef& ref : paginas) {
    auto [it, nueva] = g.por_fuente.try_emplace(ref.doc);
    if (nueva) g.fuentes.push_back(ref.doc);
    it->second.push_back(ref.page);
  }
  return g;
}

// One source: everything that still applies to the pages is kept. An
// encrypted source is trimmed from a copy of the whole file, which keeps its
// encryption.
Res<std::vector<std::uint8_t>> de_una_fuente(engine::Estado& estado, const std::vector<PaginaRef>& paginas,
                                             const Agrupacion& g, const verificar::Esperado& comprobado) {
  // Reached only when every requested page comes from one document.
  const DocId id = g.fuentes.front();
  auto documento = engine::documento_abierto(estado, id);
  if (!documento) return fallo(documento.error());
  auto fuente = fuente_de(estado, id, **documento);
  if (!fuente) return fallo(fuente.error());
  const auto& pedidas = g.por_fuente.at(id);
  // With a null source the open document is prepared from itself, passing true, and the copy keeps
  // its encryption; with a source it is prepared from that and written without encryption.
  auto preparado = *fuente ? preparar_de(**fuente, pedidas) : preparar(**documento, pedidas, true);
  if (!preparado) return fallo(preparado.error());
  // preparado->paginas is indexed in request order, so page n takes the rotation of request n.
  for (std::size_t n = 0; n < paginas.size(); ++n) {
    if (auto r = rotar(preparado->paginas[n].get(), paginas[n].rotacion); !r) return fallo(r.error());
  }
  return escribir(preparado->copia.get(), *fuente == nullptr, esperado(**documento, paginas.size()),
                  comprobado);
}

Res<std::vector<std::uint8_t>> compuesto(engine::Estado& estado, const std::vector<PaginaRef>& paginas) {
  // An empty request is refused before any document is touched.
  if (paginas.empty()) return fallo(EngineError::Tipo::SinPaginas);
  for (const PaginaRef& ref : paginas) {
    if (auto r = validar(estado, ref); !r) return fallo(r.error());
  }
  const Agrupacion g = agrupar(paginas);
  // A copy that keeps its source's encryption opens with the source's password.
  verificar::Esperado comprobado{{}, static_cast<std::uint32_t>(paginas.size()), {}, {}};
  // The password is taken from the first source only.
  if (auto fuente = engine::documento_abierto(estado, g.fuentes.front()))
    comprobado.contrasena = (*fuente)->contrasena();
  return g.fuentes.size() == 1 ? de_una_fuente(estado, paginas, g, comprobado)
                               : juntar(estado, paginas, g.fuentes, g.por_fuente, comprobado);
}

}  // namespace

Res<void> componer(engine::Estado& estado, const std::vector<PaginaRef>& paginas,
                   const std::string& destino) {
  auto bytes = compuesto(estado, paginas);
  if (!bytes) return fallo(bytes.error());
  return escribir_atomico(destino, *bytes);
}

Res<std::string> componer_nuevo(engine::Estado& estado, const std::vector<PaginaRef>& paginas,
                                const Nombres& nombres) {
  auto bytes = compuesto(estado, paginas);
  if (!bytes) return fallo(bytes.error());
  return escribir_nuevo(nombres, *bytes);
}

// Reserve for the output: twice the source file's size, scaled by the share of its pages
// requested, capped at one. Example: 3 of 10 pages of a 1,000,000-byte file give 2 × 0.3 ×
// 1,000,000 = 600,000; 25 of 10 give 2,000,000. An unknown or zero page count gives 0.
std::size_t esperado(doc::Doc& documento, std::size_t pedidas) {
  auto n = documento.paginas();
  if (!n || *n == 0) return 0;
  const double parte = std::min(1.0, static_cast<double>(pedidas) / static_cast<double>(*n));
  return static_cast<std::size_t>(2.0 * parte * static_cast<double>(documento.bytes()->size()));
}

Res<std::vector<std::uint8_t>> escribir(pdf_document* documento, bool conservar_cifrado, std::size_t reserva,
                                        const verificar::Esperado& comprobado) {
  return protegido([&]() -> Res<std::vector<std::uint8_t>> {
    qel_pdf_core::escribir::Como como{qel_pdf_core::escribir::Modo::Entero, pdf_default_write_options,
                                      reserva};
    pdf_write_options& opciones = como.opciones;
    // The file is rewritten whole with streams as they are: no compressing, decompressing,
    // cleaning or sanitizing, so content bytes are copied unchanged.
    opciones.do_incremental = 0;
    opciones.do_pretty = 0;
    opciones.do_ascii = 0;
    opciones.do_compress = 0;
    opciones.do_compress_images = 0;
    opciones.do_compress_fonts = 0;
    opciones.do_decompress = 0;
    // Garbage level 1 leaves out objects nothing reaches any more, such as those of pages not
    // kept.
    opciones.do_garbage = 1;
    opciones.do_linear = 0;
    opciones.do_clean = 0;
    opciones.do_sanitize = 0;
    opciones.do_appearance = 0;
    // Encryption is kept only when the caller asks; otherwise the copy is written unencrypted.
    opciones.do_encrypt = conservar_cifrado ? PDF_ENCRYPT_KEEP : PDF_ENCRYPT_NONE;
    auto archivo = qel_pdf_core::escribir::guardar(documento, nullptr, como, comprobado);
    if (!archivo) return fallo(archivo.error());
    return std::move(archivo->anadido);
  });
}

Res<void> rotar(pdf_obj* pagina, std::int32_t delta) {
  return protegido([&]() -> Res<void> {
    pdf_obj* actual = obtener(pagina, PDF_NAME(Rotate));
    // A missing or non-numeric /Rotate counts as 0.
    const std::int64_t propia = es_numero(actual) ? entero(actual) : 0;
    // C++ % keeps the sign, so a negative result is moved into 0..359, then rounded down to a
    // multiple of 90. Example: 90 with delta −180 gives −90, then 270; 45 with delta 0 gives 0.
    std::int64_t r = (propia + delta) % 360;
    if (r < 0) r += 360;
    poner(pagina, PDF_NAME(Rotate), nuevo_entero(r - r % 90).get());
    return {};
  });
}

}  // namespace qel_pdf_core::componer

namespace qel_pdf_core::engine {

Res<void> Engine::componer(std::vector<types::PaginaRef> paginas, std::string destino) const {
  // The pages and destination are moved into the task that ejecutar runs on the engine's state.
  return ejecutar<void>([paginas = std::move(paginas), destino = std::move(destino)](Estado& e) {
    return qel_pdf_core::componer::componer(e, paginas, destino);
  });
}

Res<std::string> Engine::componer_nuevo(std::vector<types::PaginaRef> paginas,
                                        std::function<std::string(std::size_t)> nombres) const {
  // Same as componer, with the naming function moved into the task.
  return ejecutar<std::string>([paginas = std::move(paginas), nombres = std::move(nombres)](Estado& e) {
    return qel_pdf_core::componer::componer_nuevo(e, paginas, nombres);
  });
}

}  // namespace qel_pdf_core::engine
