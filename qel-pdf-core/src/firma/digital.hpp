// The PDF side of digital signing, on the engine thread: the signature field
// and the signed revision, its visible appearance, the document security store
// and the signatures read back from a document.
//
// Every new object is built from PDF syntax text parsed by MuPDF, and file
// bytes are edited in two places only: the /ByteRange placeholder and the
// /Contents digits. The open document is never changed: each operation works
// on a fresh document opened from bytes (`mupdf::abrir_con_contrasena`).
//
// The functions below that take a MuPDF document let `mupdf::Fallo` through;
// the requests catch it at their edge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "estado.hpp"
#include "mupdf.hpp"
#include "nombre_campo.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::firma_digital {

using Datos = std::vector<std::uint8_t>;

// What the /ByteRange holds until the real offsets are known. MuPDF keeps
// integers in 32 bits, so a wider placeholder would be printed as another
// number and never found again; this one prints as it is, in 36 bytes, and
// the real array is padded to the same length.
inline constexpr std::string_view kRangoProvisional = "[0 2147483647 2147483647 2147483647]";

// ---------------------------------------------------------------------------
// The signed revision.

Res<types::FirmaPreparada> preparar(engine::Estado& estado, types::DocId id, const types::CampoDigital& campo,
                                    const std::string& nombre, const std::string& hora, std::size_t reserva);

// A new merged field and widget "Firma n" whose /V is `firma`, on the
// appearance's page (or the first), listed in /AcroForm /Fields and the
// page's /Annots, with /SigFlags 3.
Res<void> nuevo_campo(pdf_document* documento, pdf_obj* firma,
                      const std::optional<types::AparienciaFirma>& nuevo);

// ---------------------------------------------------------------------------
// Form fields.

// One terminal form field. The objects are borrowed from the document.
struct Campo {
  std::string nombre;        // full name, parts joined by "."
  pdf_obj* valor = nullptr;  // its own or inherited /V, when a dictionary
  pdf_obj* objeto = nullptr;
  bool es_firma = false;  // its own or inherited /FT is /Sig
};

// The terminal fields of /Root /AcroForm /Fields in walk order, to the depth
// `limites::kProfundidadDeCampos` allows.
std::vector<Campo> campos(pdf_document* documento);

// The signed signature fields whose widgets a page's /Annots lists, each
// value once, in page order: some signers add a widget to the page without
// listing it in the form's /Fields. Those /Fields also lists are included.
// `paginas`: the page objects' numbers from the page map, in page order; when
// empty, the tree is walked once instead (a lookup from the root for each
// page walks a node's kids one by one, minutes for a flat tree).
std::vector<Campo> firmas_de_paginas(pdf_document* documento, const std::vector<int>& paginas);

// The first empty signature field (no /V dictionary, own or inherited) with
// exactly that full name, and its widget.
std::optional<std::pair<pdf_obj*, pdf_obj*>> buscar_campo(pdf_document* documento, std::string_view nombre);

// The field itself when it is a widget, else its first kid, else itself.
pdf_obj* widget_de(pdf_obj* campo);

// ---------------------------------------------------------------------------
// Helpers shared by the operations here.

// Where `patron` (not empty) first occurs in `datos`.
std::optional<std::size_t> buscar(std::span<const std::uint8_t> datos, std::string_view patron);

// A text as a PDF string: a literal string when it is printable ASCII, else
// UTF-16BE with a byte-order mark in hexadecimal.
std::string texto_pdf(std::string_view texto);

// The text string under `clave`, decoded from UTF-16BE or UTF-8 with a
// byte-order mark, else byte by byte as Latin-1; none when it is not a string.
std::optional<std::string> texto_de(pdf_obj* diccionario, pdf_obj* clave);

// The value of `clave` is the name `nombre`.
bool es_nombre(pdf_obj* diccionario, pdf_obj* clave, std::string_view nombre);

// An object parsed from PDF syntax text.
mupdf::Obj objeto_de_texto(pdf_document* documento, std::string_view texto);

// ---------------------------------------------------------------------------
// The visible appearance.

struct Apariencia {
  std::string rect;  // "[x0 y0 x1 y1]" in PDF user space
  mupdf::Obj forma;  // the form XObject, an indirect object
};

// The appearance laid out in the display space of `pagina` (a page object)
// and carried into its PDF user space.
Res<Apariencia> apariencia(pdf_document* documento, const types::AparienciaFirma& a, pdf_obj* pagina);

// ---------------------------------------------------------------------------
// The document security store.

// The store added to the signed file `pdf` as an update, written and read
// back through escribir/copia.hpp.
Res<types::Incremental> agregar_dss(const types::Bytes& pdf, const std::optional<std::string>& contrasena,
                                    const std::vector<Datos>& certificados, const std::vector<Datos>& ocsps,
                                    const std::vector<Datos>& crls);

// The store of /Root /DSS as the page's document holds it: its items decoded,
// and whether it is exactly a store (only its own keys, hash-named /VRI
// entries, every item a stream that decodes to one DER element, within
// `limites::kBytesDeItemDss` and `limites::kBytesDeDss`). Never fails: items
// that cannot be read are left out and make the store not well formed.
struct AlmacenLeido {
  types::DatosDss datos;
  bool bien_formado = true;
};
AlmacenLeido leer_almacen(pdf_document* documento);

// The length of the one BER or DER element (definite or indefinite length) at
// the start of `datos`; none when it is not complete there.
std::optional<std::size_t> largo_ber(std::span<const std::uint8_t> datos);

// ---------------------------------------------------------------------------
// Reading signatures back. Never fails: what cannot be read is left empty.
// `bytes` are the file the document was opened from, `contrasena` what
// unlocked it: the revisions after each signature are read afresh from them.
// `paginas`: the page objects' numbers from the page map, as for
// `firmas_de_paginas`.

std::vector<types::FirmaCruda> crudas(pdf_document* documento, const std::vector<int>& paginas,
                                      const types::Bytes& bytes,
                                      const std::optional<std::string>& contrasena);

// Whether a document MuPDF repaired holds signature fields or signature
// values that its form no longer reaches.
bool hay_firmas_sueltas(pdf_document* documento);

}  // namespace qel_pdf_core::firma_digital
