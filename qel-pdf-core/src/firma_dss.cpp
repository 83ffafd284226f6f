/*
 * Writes a Document Security Store into a PDF and counts what one holds. agregar_dss opens its own
 * copy of the given bytes and takes the catalog's /DSS as a shallow copy, or a new one. It appends
 * each certificate, OCSP response and CRL as a new stream to the matching array, adds the store as
 * a new object, points the catalog at it and saves through guardar_sobre. dss_cantidades only
 * reads the three array lengths of a document that is already open.
 */
#include "contenido.hpp"
#include "firma_digital.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

// The store to write: a shallow copy of the one there, so that entries other
// software put in it (a /VRI) go along unchanged, or a new one.
mupdf::Obj almacen(pdf_document* d) {
  pdf_obj* raiz = objetos::catalogo_de(d);
  pdf_obj* viejo = mupdf::llamar([&](fz_context* c) { return pdf_dict_gets(c, raiz, "DSS"); });
  // A /DSS that is not a dictionary is ignored, and a new store is made.
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, viejo); }))
    return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_copy_dict(c, viejo); }));
  return objeto_de_texto(d, "<< /Type /DSS >>");
}

// The items are stored as they come, even when one is there already: the
// signing sequence has removed its own duplicates, and what an earlier store
// holds is not ours to judge.
void agregar_lista(pdf_document* d, pdf_obj* dss, const char* clave, const std::vector<Datos>& items) {
  // With no items the key is left as it is, so an existing array is not replaced by an empty one.
  if (items.empty()) return;
  // The old array is copied too, so its entries come first and the new streams after. A missing
  // array is created with room for the items.
  mupdf::Obj lista(mupdf::llamar([&](fz_context* c) {
    pdf_obj* viejo = pdf_dict_gets(c, dss, clave);
    return pdf_is_array(c, viejo) ? pdf_copy_array(c, viejo)
                                  : pdf_new_array(c, d, static_cast<int>(items.size()));
  }));
  for (const Datos& item : items) {
    const mupdf::Obj flujo =
        estampar::agregar_flujo(d, std::string_view(reinterpret_cast<const char*>(item.data()), item.size()));
    mupdf::llamar([&](fz_context* c) { pdf_array_push(c, lista.get(), flujo.get()); });
  }
  // Only the copied dictionary gets the new array; the store object already in the file is left as
  // it was.
  mupdf::llamar([&](fz_context* c) { pdf_dict_puts(c, dss, clave, lista.get()); });
}

// Number of entries under the key, or 0 when the read throws.
std::size_t largo(pdf_obj* dss, const char* clave) {
  return static_cast<std::size_t>(mupdf::o_bien(
      [&](fz_context* c) { return std::max(pdf_array_len(c, pdf_dict_gets(c, dss, clave)), 0); }, 0));
}

}  // namespace

Res<Datos> agregar_dss(const Datos& pdf, const std::optional<std::string>& contrasena,
                       const std::vector<Datos>& certificados, const std::vector<Datos>& ocsps,
                       const std::vector<Datos>& crls) {
  auto fresco = mupdf::abrir_con_contrasena(pdf, contrasena);
  if (!fresco) return fallo(fresco.error());
  try {
    pdf_document* d = fresco->get();
    const mupdf::Obj dss = almacen(d);
    agregar_lista(d, dss.get(), "Certs", certificados);
    agregar_lista(d, dss.get(), "OCSPs", ocsps);
    agregar_lista(d, dss.get(), "CRLs", crls);
    // The store becomes an indirect object of its own, and the catalog's /DSS refers to it.
    const mupdf::Obj referencia(
        mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, d, dss.get()); }));
    objetos::poner(objetos::catalogo_de(d), "DSS", referencia.get());
    return guardar_sobre(d, pdf_default_write_options, pdf);
  } catch (const mupdf::Fallo& f) {
    // Any MuPDF failure while building becomes an internal error; the input bytes are not changed.
    return fallo(mupdf::internal(f));
  }
}

types::CantidadesDss dss_cantidades(pdf_document* documento) {
  pdf_obj* dss =
      mupdf::o_bien([&](fz_context* c) { return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/DSS"); },
                    static_cast<pdf_obj*>(nullptr));
  // A document without /DSS in its catalog gives a default-constructed count.
  if (dss == nullptr) return {};
  return {largo(dss, "Certs"), largo(dss, "OCSPs"), largo(dss, "CRLs")};
}

}  // namespace qel_pdf_core::firma_digital

namespace qel_pdf_core::engine {

Res<std::vector<std::uint8_t>> Engine::agregar_dss(std::vector<std::uint8_t> pdf,
                                                   std::optional<std::string> contrasena,
                                                   std::vector<std::vector<std::uint8_t>> certificados,
                                                   std::vector<std::vector<std::uint8_t>> ocsps,
                                                   std::vector<std::vector<std::uint8_t>> crls) const {
  // The arguments are moved into the job, so it owns them while it runs.
  return ejecutar<std::vector<std::uint8_t>>([pdf = std::move(pdf), contrasena = std::move(contrasena),
                                              certificados = std::move(certificados),
                                              ocsps = std::move(ocsps), crls = std::move(crls)](Estado&) {
    return firma_digital::agregar_dss(pdf, contrasena, certificados, ocsps, crls);
  });
}

Res<types::CantidadesDss> Engine::dss_cantidades(types::DocId id) const {
  return en_documento(
      id, [](doc::Doc& d) -> Res<types::CantidadesDss> { return firma_digital::dss_cantidades(d.pdf()); });
}

}  // namespace qel_pdf_core::engine
