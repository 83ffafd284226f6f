// The way out: a copy written, read back and checked.
#include <cctype>

#include "escribir/copia.hpp"
#include "escribir/nombres_vacios.hpp"
#include "estructura.hpp"
#include "guardado.hpp"
#include "qel_pdf_core/componer.hpp"

namespace qel_pdf_core::escribir {

namespace {

// Whether the cross-reference section the file's startxref names is a table
// ("xref") rather than a stream object.
bool ultima_es_tabla(std::span<const std::uint8_t> original, std::int64_t startxref) {
  if (startxref < 0) return false;
  auto p = static_cast<std::size_t>(startxref);
  while (p < original.size() && std::isspace(original[p])) ++p;
  constexpr std::string_view kTabla = "xref";
  return original.size() - std::min(p, original.size()) >= kTabla.size() &&
         std::equal(kTabla.begin(), kTabla.end(), original.begin() + static_cast<std::ptrdiff_t>(p));
}

// MuPDF 1.21 writes an update's cross-reference as a stream when the file
// has any and as a table otherwise, and refuses files that have both: a
// hybrid-reference file (tables whose trailers name a stream through
// /XRefStm, as word processors write them), or one whose updates changed
// style. Such a file takes the style of its last section, which is what its
// readers read first; a table's trailer is copied from the one before, and
// an /XRefStm carried into it would lay that old stream's entries over
// every later section's, so it goes.
Res<void> preparar_actualizacion(pdf_document* d, std::span<const std::uint8_t> original) {
  if (d->repair_attempted) return fallo(EngineError::escritura(kSinActualizacion));
  if (d->has_xref_streams && d->has_old_style_xrefs) {
    const bool tabla = ultima_es_tabla(original, d->startxref);
    d->has_xref_streams = !tabla;
    d->has_old_style_xrefs = tabla;
  }
  if (!d->has_xref_streams)
    mupdf::llamar([&](fz_context* c) { pdf_dict_del(c, pdf_trailer(c, d), PDF_NAME(XRefStm)); });
  return {};
}

Res<types::Incremental> actualizacion(pdf_document* d, const types::Bytes& original,
                                      pdf_write_options opciones) {
  if (auto r = preparar_actualizacion(d, *original); !r) return fallo(r.error());
  opciones.do_incremental = 1;
  VaciasSeparadas vacias(d, *original);
  guardado::SalidaTrasOriginal salida(*original);
  mupdf::llamar([&](fz_context* c) { pdf_write_document(c, d, salida.salida(), &opciones); });
  vacias.devolver();
  auto anadido = salida.cerrar();
  if (!anadido) return fallo(EngineError::internal("la actualización no conserva el original"));
  vacias.separar(*anadido);
  return types::Incremental{original, std::move(*anadido)};
}

Res<types::Incremental> entero(pdf_document* d, pdf_write_options opciones, std::size_t reserva) {
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_del(c, pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)), PDF_NAME(Perms));
  });
  opciones.do_incremental = 0;
  if (opciones.do_garbage == 0) opciones.do_garbage = 1;
  sin_nombres_vacios(d);
  if (auto r = estructura::preparar_escritura(d); !r) return fallo(r.error());
  static const types::Bytes kNada = std::make_shared<const std::vector<std::uint8_t>>();
  return types::Incremental{kNada, guardado::escribir_preparado(d, opciones, reserva)};
}

}  // namespace

Res<types::Incremental> guardar(pdf_document* documento, const types::Bytes& original, const Como& como,
                                const verificar::Esperado& esperado) {
  Res<types::Incremental> archivo = fallo(EngineError::internal("sin escribir"));
  try {
    // A whole file takes about the bytes it was read from, taken at once.
    const std::size_t reserva = como.reserva != 0 ? como.reserva : (original ? original->size() : 0);
    archivo = como.modo == Modo::Actualizacion ? actualizacion(documento, original, como.opciones)
                                               : entero(documento, como.opciones, reserva);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  if (!archivo) return archivo;
  if (como.retoque) {
    if (auto r = como.retoque(archivo->anadido); !r) return fallo(r.error());
  }
  if (auto r = verificar::escrito(*archivo, esperado); !r) return fallo(r.error());
  return archivo;
}

Res<void> en_destino(const std::string& destino, const types::Incremental& archivo) {
  return componer::escribir_atomico_incremental(destino, archivo);
}

}  // namespace qel_pdf_core::escribir
