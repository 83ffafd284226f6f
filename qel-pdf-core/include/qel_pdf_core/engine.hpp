// The engine thread: every open document lives on it and nothing else touches
// them. Callers hold a cheap copyable `Engine` handle; each request packs its
// arguments into a job, sends it to the engine thread and blocks until the
// reply. Jobs run one at a time, in arrival order, with exclusive access to
// the engine's state.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::engine {

// The engine thread's state: the open documents and the render cache. Only the
// core's own sources see inside it (src/estado.hpp).
struct Estado;

// The job queue; the engine thread owns its receiving end.
class Cola;

class Engine {
 public:
  // Starts an independent engine: its own thread, documents and identifiers.
  static Engine start();
  // Shutdown: the engine answers the requests already sent, drops its
  // documents and its thread ends; this waits for that. Later requests of any
  // copy fail with `kNoDisponible`. The last copy to go does the same.
  void terminar() const;

  Res<types::OpenOutcome> open(std::string ruta) const;
  // Succeeds also when the identifier is not open.
  Res<void> close(types::DocId id) const;
  Res<types::DocInfo> info(types::DocId id) const;
  // false: wrong password; true: accepted, or the document was not locked.
  Res<bool> unlock(types::DocId id, std::string contrasena) const;
  // The file bytes read at open, shared, also while locked.
  Res<types::Bytes> bytes(types::DocId id) const;
  Res<std::optional<std::string>> contrasena(types::DocId id) const;
  Res<types::Fuente> fuente(types::DocId id) const;
  // Writes the bytes read at open, never any edit, atomically to `destino`.
  Res<void> guardar_copia(types::DocId id, std::string destino) const;
  // Writes the pages, each turned by its rotation, as a new file (componer/componer.cpp).
  Res<void> componer(std::vector<types::PaginaRef> paginas, std::string destino) const;
  // The same as a new file that replaces nothing, named by the first of
  // `nombres(1)`, `nombres(2)`, ... free when it is written; the path written.
  Res<std::string> componer_nuevo(std::vector<types::PaginaRef> paginas,
                                  std::function<std::string(std::size_t)> nombres) const;

  // The page as a PNG; answered from the render cache when the same page was
  // rendered at the same scale in hundredths.
  Res<types::RenderedPage> render(types::DocId id, std::uint32_t pagina, float escala) const;
  // Searches in steps of `limites::kPasoDelMotor`, serving other requests
  // between them; Cancelado when another search starts on the document,
  // NoSuchDoc when it is closed meanwhile.
  Res<std::vector<types::SearchHit>> search(types::DocId id, std::string texto) const;
  Res<std::vector<types::OutlineItem>> outline(types::DocId id) const;
  // The places to sign on pages [desde, hasta); each page is detected once
  // and kept while the document is open. In steps, as `search` goes.
  Res<std::vector<types::LugarFirma>> lugares_firma_paginas(types::DocId id, std::uint32_t desde,
                                                            std::uint32_t hasta) const;
  // Library images (PNG) and date texts stamped onto a copy of the document
  // written to `destino`; the open document does not change.
  Res<types::ModoFirma> estampar(types::DocId id, std::vector<std::vector<std::uint8_t>> imagenes,
                                 std::vector<types::Estampa> estampas, std::vector<types::TextoFecha> textos,
                                 std::string destino) const;
  // A signature image made ready for the library: no document is involved.
  Res<types::ImagenFirma> preparar_imagen(std::vector<std::uint8_t> datos, bool quitar_fondo) const;
  // Page text for editing: the editable blocks, one quad per line selected
  // between two points, and the colour behind a rectangle.
  Res<std::vector<types::BloqueTexto>> bloques_texto(types::DocId id, std::uint32_t pagina) const;
  Res<std::vector<types::Quad>> seleccion_texto(types::DocId id, std::uint32_t pagina, types::Punto a,
                                                types::Punto b) const;
  Res<types::Color> color_fondo(types::DocId id, std::uint32_t pagina, types::RectPt rect) const;
  // An edit batch applied to a copy of the document written to `destino`.
  Res<types::ResultadoEdicion> editar(types::DocId id, types::Ediciones ediciones, std::string destino) const;
  // An edited block's new text laid out as saving the edit would lay it out,
  // on the open document: its lines, where they go, and whether it runs
  // outside its box over other text. BloqueCambio when the block is no longer
  // on its page as the page read it.
  Res<types::Disposicion> disponer_bloque(types::DocId id, types::BloqueEditado bloque) const;
  // Printing: the document's bytes opened afresh with `contrasena`, checked
  // as the print system would take them (readable, unlocked, printing
  // permitted), and made into the PDF it is sent.
  Res<std::expected<types::ParaImprimir, types::NoImprimible>> para_imprimir(
      types::DocId id, std::optional<std::string> contrasena) const;
  // A copy of an unencrypted PDF with only `paginas` (0-based), in the
  // document's order; pages past the last are ignored. No document is involved.
  Res<types::Bytes> solo_paginas(types::Bytes pdf, std::vector<std::uint32_t> paginas) const;

  // Digital signing. A new revision of a private copy of the document with a
  // signature dictionary whose /Contents waits for `reserva` bytes of CMS;
  // /Name and /M are `nombre` and `hora`. The open document does not change.
  Res<types::FirmaPreparada> preparar_firma(types::DocId id, types::CampoDigital campo, std::string nombre,
                                            std::string hora, std::size_t reserva) const;
  // A signed file with one more revision holding the given DER items in its
  // document security store; no open document is involved.
  Res<std::vector<std::uint8_t>> agregar_dss(std::vector<std::uint8_t> pdf,
                                             std::optional<std::string> contrasena,
                                             std::vector<std::vector<std::uint8_t>> certificados,
                                             std::vector<std::vector<std::uint8_t>> ocsps,
                                             std::vector<std::vector<std::uint8_t>> crls) const;
  // The signatures of the document as stored, each with what the revisions
  // after it changed, and what its security store holds, decoded.
  Res<std::vector<types::FirmaCruda>> firmas_crudas(types::DocId id) const;
  Res<types::DatosDss> dss_datos(types::DocId id) const;

  // The core's own door to the engine thread, defined in its private
  // src/peticiones.hpp, where the state is complete. Each request above is a
  // single call of one of these, defined in its feature's source file.
  //
  // Runs `trabajo` with exclusive access to the state and waits for its result.
  template <class T>
  Res<T> ejecutar(std::move_only_function<Res<T>(Estado&)> trabajo) const;
  // Runs `f(doc::Doc&)` on the open document `id`; NoSuchDoc when none is.
  template <class F>
  auto en_documento(types::DocId id, F f) const;
  // Runs `f(doc::Doc&, pagina)` once the document is open and unlocked and has
  // that page; NoSuchDoc, Locked or PageOutOfRange otherwise.
  template <class F>
  auto en_pagina(types::DocId id, std::uint32_t pagina, F f) const;

 private:
  explicit Engine(std::shared_ptr<class Emisor> emisor) : emisor_(std::move(emisor)) {}

  // Hands a job to the engine thread; false when the thread is gone, or when
  // called from the engine thread itself, where waiting for a reply would
  // wait forever.
  bool enviar(std::move_only_function<void(Estado&)> job) const;
  bool desde_el_motor() const;

  std::shared_ptr<class Emisor> emisor_;
};

// The deadline of every request from now on, instead of
// `limites::kPlazoDePeticion` on the wall: for a harness that drives hostile
// files and wants each of them cut soon, or, on the processor time of the
// thread doing the work (`del_procesador`), cut alike however loaded the
// machine it runs on.
void fijar_plazo(std::chrono::milliseconds plazo, bool del_procesador);

// The texts of the engine's own failures.
inline constexpr std::string_view kNoDisponible = "el motor no está disponible";
inline constexpr std::string_view kNoRespondio = "el motor no respondió";
inline constexpr std::string_view kFalloInesperado = "fallo inesperado en el motor";
inline constexpr std::string_view kDesdeElMotor = "petición hecha desde el propio hilo del motor";

}  // namespace qel_pdf_core::engine
