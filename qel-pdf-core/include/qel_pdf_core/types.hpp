// The records exchanged with the page and between the subsystems. The JSON
// form of each record sent or received is its table in registros/, by feature.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qel_pdf_core::types {

// Identifier of an open document: issued by the engine from 1 upwards, never reused.
using DocId = std::uint64_t;

// A document's file bytes as read at open: shared, never modified.
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A rectangle in points in the page's display space (origin top-left of the
// page as shown, y downward), the space of page bounds and of a render at scale 1.
struct RectPt {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const RectPt&) const = default;
};

using Color = std::array<std::uint8_t, 3>;

struct Punto {
  float x = 0, y = 0;
  bool operator==(const Punto&) const = default;
};

// Four points in display space: upper-left, upper-right, lower-left, lower-right.
using Quad = std::array<float, 8>;

// ---------------------------------------------------------------------------
// Records sent to the page.

struct OpenOutcome {
  DocId id = 0;
  bool locked = false;
};

struct PageSize {
  float width = 0, height = 0;
  std::int32_t rotacion = 0;
  bool operator==(const PageSize&) const = default;
};

struct DocInfo {
  std::uint32_t page_count = 0;
  std::vector<PageSize> pages;
  std::optional<std::string> title;
  std::string path;
  bool firmado = false;
  bool anotaciones = false;
  bool cifrado = false;
  bool firmas_digitales = false;
  bool permite_editar = true;
  bool permite_anotar = true;
  bool permite_imprimir = true;
  std::optional<std::int32_t> docmdp;
  bool operator==(const DocInfo&) const = default;
};

struct SearchHit {
  std::uint32_t page = 0;
  std::vector<RectPt> rects;
  bool operator==(const SearchHit&) const = default;
};

struct OutlineItem {
  std::string title;
  std::optional<std::uint32_t> page;
  std::vector<OutlineItem> children;
  bool operator==(const OutlineItem&) const = default;
};

enum class TipoLugar : std::uint8_t { Campo, Texto, Linea };

struct LugarFirma {
  std::uint32_t pagina = 0;
  RectPt rect;
  TipoLugar tipo = TipoLugar::Campo;
  std::string etiqueta;
  std::optional<std::string> campo;
  bool operator==(const LugarFirma&) const = default;
};

enum class Familia : std::uint8_t { Original, Helvetica, Times, Courier, NotoSans, NotoSerif };
enum class Alineacion : std::uint8_t { Izquierda, Centro, Derecha, Justificada };

struct LineaTexto {
  RectPt rect;
  float base = 0;
  std::string texto;
  bool operator==(const LineaTexto&) const = default;
};

struct BloqueTexto {
  std::uint32_t pagina = 0;
  std::uint32_t indice = 0;
  RectPt rect;
  std::vector<LineaTexto> lineas;
  std::string texto;
  std::string fuente;
  Familia familia = Familia::Helvetica;
  bool negrita = false;
  bool cursiva = false;
  float tamano = 0;
  Color color{};
  float interlineado = 0;
  Alineacion alineacion = Alineacion::Izquierda;
  std::optional<std::string> disponibles;
  Color fondo{255, 255, 255};
  bool operator==(const BloqueTexto&) const = default;
};

enum class ModoFirma : std::uint8_t { Contenido, Incremental };

// An edited block, by its page and its index there.
struct RefBloque {
  std::uint32_t pagina = 0;
  std::uint32_t indice = 0;
  bool operator==(const RefBloque&) const = default;
};

struct ResultadoEdicion {
  ModoFirma modo = ModoFirma::Contenido;
  std::uint32_t sustituidas = 0;
  bool sin_letra = false;
  // The edited blocks whose new text leaves their box: a line below it
  // (over other text of the page or into free room) or beside it.
  std::vector<RefBloque> fuera_de_caja;
  bool operator==(const ResultadoEdicion&) const = default;
};

// One line of an edited block's new text as the saved file will write it:
// its text, where its baseline starts (display space), and the width a
// justified line is spread to (0 for any other line).
struct LineaDispuesta {
  std::string texto;
  float x = 0;
  float base = 0;
  float justificada = 0;
  bool operator==(const LineaDispuesta&) const = default;
};

// An edited block's new text laid out as the saved file will lay it out,
// and whether it runs outside its box over other text.
struct Disposicion {
  std::vector<LineaDispuesta> lineas;
  bool fuera = false;
  bool operator==(const Disposicion&) const = default;
};

// ---------------------------------------------------------------------------
// Records received from the page.

struct PaginaRef {
  DocId doc = 0;
  std::uint32_t page = 0;
  std::int32_t rotacion = 0;
  bool operator==(const PaginaRef&) const = default;
};

struct EstiloTexto {
  Familia familia = Familia::Helvetica;
  bool negrita = false;
  bool cursiva = false;
  float tamano = 0;
  Color color{};
  Alineacion alineacion = Alineacion::Izquierda;
  std::optional<float> interlineado;
  bool operator==(const EstiloTexto&) const = default;
};

struct TextoNuevo {
  std::uint32_t pagina = 0;
  RectPt rect;
  std::string texto;
  EstiloTexto estilo;
  bool operator==(const TextoNuevo&) const = default;
};

struct BloqueEditado {
  std::uint32_t pagina = 0;
  std::uint32_t indice = 0;
  RectPt rect;
  std::string texto;
  EstiloTexto estilo;
  bool operator==(const BloqueEditado&) const = default;
};

struct Tapa {
  std::uint32_t pagina = 0;
  RectPt rect;
  Color color{};
  bool borrar = false;
  bool operator==(const Tapa&) const = default;
};

// The marks, one struct per kind; `Marca` is tagged by "tipo" on the wire.
struct MarcaTexto {  // "resaltado", "subrayado", "tachado"
  enum class Clase : std::uint8_t { Resaltado, Subrayado, Tachado };
  Clase clase = Clase::Resaltado;
  std::uint32_t pagina = 0;
  std::vector<Quad> quads;
  Color color{};
  float opacidad = 1;
  bool operator==(const MarcaTexto&) const = default;
};

struct MarcaRectangulo {
  std::uint32_t pagina = 0;
  RectPt rect;
  Color color{};
  float grosor = 1;
  float opacidad = 1;
  bool operator==(const MarcaRectangulo&) const = default;
};

struct MarcaLinea {
  std::uint32_t pagina = 0;
  Punto a, b;
  bool flecha = false;
  Color color{};
  float grosor = 1;
  float opacidad = 1;
  bool operator==(const MarcaLinea&) const = default;
};

struct MarcaTrazo {
  std::uint32_t pagina = 0;
  std::vector<std::vector<Punto>> trazos;
  Color color{};
  float grosor = 1;
  float opacidad = 1;
  bool operator==(const MarcaTrazo&) const = default;
};

struct MarcaNota {
  std::uint32_t pagina = 0;
  float x = 0, y = 0;
  std::string texto;
  Color color{};
  bool operator==(const MarcaNota&) const = default;
};

using Marca = std::variant<MarcaTexto, MarcaRectangulo, MarcaLinea, MarcaTrazo, MarcaNota>;

// Each list starts empty, so a batch names only the kinds it holds
// ({.tapas = ...}).
struct Ediciones {
  std::vector<TextoNuevo> textos{};
  std::vector<BloqueEditado> bloques{};
  std::vector<Tapa> tapas{};
  std::vector<Marca> marcas{};
  bool operator==(const Ediciones&) const = default;
};

struct TextoFecha {
  std::uint32_t pagina = 0;
  float x = 0, y = 0;
  float tamano = 0;
  std::string texto;
  bool operator==(const TextoFecha&) const = default;
};

enum class FormatoImagen : std::uint8_t { Png, Jpg };

// One placement of a library image as the page sends it for hand signing.
struct EstampaUi {
  std::uint32_t pagina = 0;
  RectPt rect;
  std::string firma;   // the library identifier
  float rotacion = 0;  // degrees
  bool operator==(const EstampaUi&) const = default;
};

struct OpcionesImagenes {
  FormatoImagen formato = FormatoImagen::Png;
  std::uint32_t ppp = 0;
  std::vector<std::uint32_t> paginas;
  std::string carpeta;
  std::string base;
  bool operator==(const OpcionesImagenes&) const = default;
};

// ---------------------------------------------------------------------------
// Records without a JSON form that cross subsystem borders.

// A rendered page: PNG bytes and pixel size.
struct RenderedPage {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0, height = 0;
};

// A prepared signature image: an RGBA PNG cropped to its visible pixels.
struct ImagenFirma {
  std::vector<std::uint8_t> png;
  std::uint32_t ancho = 0, alto = 0;
};

// A document's bytes as opened and the password that unlocked it, for the
// conversions that open their own copy.
struct Fuente {
  Bytes bytes;
  std::optional<std::string> contrasena;
  // The open document walked its page tree and found every page numbered:
  // copies of these bytes need not walk it again to number direct pages.
  bool paginas_numeradas = false;
};

// Why the print system cannot be given a document.
enum class NoImprimible : std::uint8_t { Ilegible, Contrasena, Restringido };

// The PDF that goes to the print system: the bytes as opened, or a decrypted
// copy of an encrypted document, which the print system could not open.
struct ParaImprimir {
  Bytes pdf;
  bool descifrado = false;
  std::string nombre;  // the file's name, for the print job
  std::uint32_t paginas = 0;
};

// One placement of a library image for stamping.
struct Estampa {
  std::uint32_t imagen = 0;  // index into the images handed over with the placements
  std::uint32_t pagina = 0;
  RectPt rect;
  float rotacion = 0;  // degrees
};

// The visible appearance of a new signature field.
struct AparienciaFirma {
  std::vector<std::string> lineas;
  std::optional<std::vector<std::uint8_t>> imagen;  // PNG
  RectPt rect;
  std::uint32_t pagina = 0;
};

// The signature field to fill or create. The engine passes it through unread.
struct CampoDigital {
  std::optional<std::string> nombre;
  std::optional<AparienciaFirma> nuevo;
};

// What one revision appended after a signature changed in the document the
// page shows, against the revision the signature covers, as the parser that
// draws the page reads both. Each flag names a kind of change the revision
// holds; a revision that changes nothing has none.
struct RevisionPosterior {
  bool validacion = false;      // the document security store, or the catalog's /DSS or /Extensions
  bool firma = false;           // a signature in a new signature field
  bool firma_en_campo = false;  // a signature in a signature field that was there empty
  bool sello = false;           // a document time stamp
  bool formulario = false;      // the values of form fields and their appearances
  bool anotaciones = false;     // annotations that are not form widgets
  bool otros = false;           // anything else, bytes the parser skips, or what cannot be read
  bool dibuja = false;          // a signature here whose widget draws on a page
  // What a page shows, prints or copies changed beyond what the closed list
  // explains: the page draws otherwise, or a name the signed content uses
  // was bound anew (with `otros`).
  bool contenido = false;
  // The pages (1-based, ascending) whose drawing changed; empty when the
  // change is not tied to a page.
  std::vector<std::uint32_t> paginas;
  // A signature or time stamp here whose widget paints over what the signed
  // page inked.
  bool cubre = false;
  // Full names of the fields whose value or appearance changed, or that were signed.
  std::vector<std::string> campos;
  bool operator==(const RevisionPosterior&) const = default;
};

// The fields a signature locks (a FieldMDP transform or the field's /Lock).
struct BloqueoCampos {
  enum class Accion : std::uint8_t { Todos, Incluidos, Excluidos };
  Accion accion = Accion::Todos;
  std::vector<std::string> campos;
  bool operator==(const BloqueoCampos&) const = default;
};

// A signature as read from a file. The engine passes it through unread.
struct FirmaCruda {
  std::string campo;
  std::vector<std::uint64_t> rango;
  std::vector<std::uint8_t> contenido;
  std::string sub_filter;
  std::optional<std::string> fecha;
  std::optional<std::string> nombre;
  std::optional<std::string> razon;
  std::optional<std::uint32_t> pagina;
  bool visible = false;
  bool sello_documento = false;
  // The P of a certification (DocMDP): 1, 2 or 3.
  std::optional<std::uint8_t> certificacion;
  std::optional<BloqueoCampos> bloqueo;
  // The revisions after the signed bytes, oldest first, with what each
  // changes (nothing, for one that only writes objects again as they were).
  std::vector<RevisionPosterior> despues;
  // False when what follows the signed bytes cannot be vouched for: the
  // parser had to repair it, or an object the page may show cannot be read.
  bool revisiones_legibles = true;
};

// A file made of an update written after bytes already held: the original
// is shared, never copied, and a writer puts it on disk straight from its
// buffer, then the update.
struct Incremental {
  Bytes original;
  std::vector<std::uint8_t> anadido;

  std::size_t size() const { return original->size() + anadido.size(); }
  // The whole file in one buffer: a copy, for what needs one.
  std::vector<std::uint8_t> unido() const;
};

// A document prepared for signing: the new file, its update carrying the
// /ByteRange written and a /Contents slot of hexadecimal zeros. Offsets count
// from the start of the whole file.
struct FirmaPreparada {
  Incremental archivo;
  std::array<std::uint64_t, 4> rango{};  // [0, a, b, c] as written into /ByteRange
  std::size_t hex_inicio = 0;
  std::size_t hex_fin = 0;

  // The bytes the signature covers, in file order: the original and the
  // update before the /Contents slot, then the update after it.
  std::array<std::span<const std::uint8_t>, 3> tramos() const;
};

// What a document security store holds, decoded: the streams of its /Certs,
// /OCSPs and /CRLs arrays and of its /VRI entries' /Cert, /OCSP and /CRL,
// each once.
struct DatosDss {
  std::vector<std::vector<std::uint8_t>> certificados, ocsps, crls;
  bool operator==(const DatosDss&) const = default;
};

}  // namespace qel_pdf_core::types
