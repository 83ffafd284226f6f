// The DOCX package: five XML parts and the pictures in a ZIP container written
// by hand, with fixed time stamps so that the same document always gives the
// same bytes.
#include <zlib.h>

#include <climits>
#include <span>

#include <fmt/format.h>

#include "convertir/docx.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::docx {

namespace {

// Every XML part begins with this declaration, and each part is UTF-8 because escapar and the
// fixed text are.
constexpr std::string_view kDeclaracion = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

constexpr std::string_view kTiposDeContenido = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kRelacionesDePaquete =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kTipoDocumento =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kTipoPropiedades =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr std::string_view kTipoImagen =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kCp = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";

// zlib's default level; the deflated bytes depend only on the input and on the zlib in use.
constexpr int kNivelDeflate = 6;

constexpr std::string_view kMasDe4Gb = "el documento de Word pasa de 4 GB (no se admite)";

// The Default entries match parts by extension, so pictures need no entry of their own as long as
// they end in .png or .jpg; only the main document and the core properties get Override entries.
std::string tipos_de_contenido() {
  return fmt::format(
      "{}<Types xmlns=\"{}\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Default "
      "Extension=\"jpg\" ContentType=\"image/jpeg\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>",
      kDeclaracion, kTiposDeContenido);
}

std::string relaciones_del_paquete() {
  return fmt::format(
      "{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}\" Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"{}\" Target=\"docProps/core.xml\"/></Relationships>",
      kDeclaracion, kRelacionesDePaquete, kTipoDocumento, kTipoPropiedades);
}

// An empty body becomes one empty paragraph, so sectPr always follows a paragraph. Landscape is
// marked only when the height is less than the width: 16838 x 11906 is landscape, and equal sides
// stay portrait. All four margins and the header and footer distances are kMargen, 720 twips (half
// an inch).
std::string documento(const Contenido& c) {
  return fmt::format(
      "{}<w:document xmlns:w=\"{}\" xmlns:r=\"{}\" xmlns:wp=\"{}\" xmlns:a=\"{}\" xmlns:pic=\"{}\"><w:body>{}"
      "<w:sectPr><w:pgSz w:w=\"{}\" w:h=\"{}\"{}/><w:pgMar w:top=\"{}\" w:right=\"{}\" w:bottom=\"{}\" "
      "w:left=\"{}\" w:header=\"{}\" w:footer=\"{}\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>",
      kDeclaracion, kW, kR, kWp, kA, kPic, c.cuerpo.empty() ? std::string_view("<w:p/>") : c.cuerpo, c.ancho,
      c.alto, c.alto < c.ancho ? " w:orient=\"landscape\"" : "", kMargen, kMargen, kMargen, kMargen, kMargen,
      kMargen);
}

// Pictures are numbered from 1. The same name is used for the relationship target and, under
// word/media/, for the ZIP entry, so the two must be built from the same n and extension.
std::string nombre_imagen(std::size_t n, std::string_view extension) {
  return fmt::format("imagen{}.{}", n, extension);
}

std::string relaciones_del_documento(const Contenido& c) {
  std::string s = fmt::format("{}<Relationships xmlns=\"{}\">", kDeclaracion, kRelacionesDePaquete);
  // Targets are relative to word/, so media/imagenN.ext resolves to word/media/imagenN.ext, the
  // path escribir stores the picture under.
  for (std::size_t n = 1; n <= c.imagenes.size(); ++n)
    s += fmt::format("<Relationship Id=\"rIdImagen{}\" Type=\"{}\" Target=\"media/{}\"/>", n, kTipoImagen,
                     nombre_imagen(n, c.imagenes[n - 1].extension));
  return s + "</Relationships>";
}

std::string propiedades(const Contenido& c) {
  return fmt::format(
      "{}<cp:coreProperties xmlns:cp=\"{}\" xmlns:dc=\"{}\"><dc:title>{}</dc:title></cp:coreProperties>",
      kDeclaracion, kCp, kDc, escapar(c.titulo));
}

// A view of the string's bytes with no copy; the string must outlive every use of the span.
std::span<const std::uint8_t> bytes_de(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Little-endian, low byte first, and only the low 16 bits of v are written: 0x0314 gives 14 03.
void u16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Writes the low 32 bits of v, low half first: 0x06054B50 gives 50 4B 05 06.
void u32(std::vector<std::uint8_t>& b, std::uint64_t v) {
  u16(b, static_cast<std::uint32_t>(v & 0xFFFF));
  u16(b, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

// A raw DEFLATE stream (RFC 1951, no zlib wrapper), as ZIP method 8 wants.
Res<std::vector<std::uint8_t>> desinflar(std::span<const std::uint8_t> datos) {
  // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its own allocator.
  z_stream z{};
  // A negative window size asks zlib for a raw stream with no header or checksum; memory level 8
  // is zlib's default.
  int r = deflateInit2(&z, kNivelDeflate, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) return fallo(EngineError::escritura(zError(r)));
  // deflateBound sizes the buffer so that a single deflate call with Z_FINISH can end the stream;
  // anything other than Z_STREAM_END is then treated as failure.
  std::vector<std::uint8_t> salida(deflateBound(&z, static_cast<uLong>(datos.size())));
  z.next_in = const_cast<Bytef*>(datos.data());
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = salida.data();
  z.avail_out = static_cast<uInt>(salida.size());
  r = deflate(&z, Z_FINISH);
  // The message is taken before deflateEnd releases the stream's state.
  const std::string mensaje = z.msg != nullptr ? z.msg : zError(r);
  salida.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) return fallo(EngineError::escritura(mensaje));
  return salida;
}

// The CRC-32 is seeded with 0 and taken over the uncompressed bytes, which is what both ZIP
// headers record.
std::uint32_t crc(std::span<const std::uint8_t> datos) {
  return static_cast<std::uint32_t>(crc32(0, datos.data(), static_cast<uInt>(datos.size())));
}

// The ZIP container: each entry with its local header, then the central
// directory and its end record. Dated 1980-01-01 00:00, mode 0644, no
// extra fields, comments, data descriptors or ZIP64.
class Zip {
 public:
  explicit Zip(componer::Salida& salida) : salida_(salida) {}

  Res<void> agregar(std::string_view nombre, std::span<const std::uint8_t> datos) {
    // PNG and JPEG data are already compressed, so they are stored (method 0); every other entry
    // is deflated (method 8).
    const bool guardar = nombre.ends_with(".png") || nombre.ends_with(".jpg");
    if (desplazamiento_ >= limites::kBytesWord || datos.size() >= limites::kBytesWord)
      return fallo(EngineError::escritura(kMasDe4Gb));
    const std::uint32_t suma = crc(datos);
    std::vector<std::uint8_t> desinflado;
    if (!guardar) {
      auto d = desinflar(datos);
      if (!d) return fallo(d.error());
      desinflado = std::move(*d);
    }
    const std::span<const std::uint8_t> cuerpo = guardar ? datos : std::span<const std::uint8_t>(desinflado);
    if (cuerpo.size() > 0xFFFFFFFFu) return fallo(EngineError::escritura(kMasDe4Gb));
    // The offset recorded is where this entry's local header starts, which is the offset before
    // this entry is added.
    const Cabecera c{nombre, guardar ? 0u : 8u, suma, cuerpo.size(), datos.size(), desplazamiento_};
    if (auto r = salida_.escribir(local(c)); !r) return r;
    if (auto r = salida_.escribir(cuerpo); !r) return r;
    // The central record is only kept in memory; cerrar writes all of them once every entry has
    // been added.
    central(c);
    ++entradas_;
    // The local header is 30 fixed bytes (a 4-byte signature plus 26 from comunes) and the name,
    // with no extra field: a 9-byte name with 100 bytes of body moves the offset by 139.
    desplazamiento_ += 30 + nombre.size() + cuerpo.size();
    return {};
  }

  // The central directory starts right after the last entry, so cerrar must be called once, after
  // every agregar.
  Res<void> cerrar() {
    const std::uint64_t tamano = directorio_.size();
    if (desplazamiento_ >= limites::kBytesWord || tamano >= limites::kBytesWord ||
        desplazamiento_ + tamano >= limites::kBytesWord)
      return fallo(EngineError::escritura(kMasDe4Gb));
    if (auto r = salida_.escribir(directorio_); !r) return r;
    std::vector<std::uint8_t> fin;
    // The end record holds: disk numbers 0 and 0, the entry count on this disk and in total, the
    // directory's size and offset, and a comment length of 0.
    u32(fin, 0x06054B50);
    u16(fin, 0);
    u16(fin, 0);
    u16(fin, entradas_);
    u16(fin, entradas_);
    u32(fin, tamano);
    u32(fin, desplazamiento_);
    u16(fin, 0);
    return salida_.escribir(fin);
  }

 private:
  static constexpr std::uint32_t kVersion = 20;
  static constexpr std::uint32_t kFecha = 0x0021;          // 1980-01-01
  static constexpr std::uint32_t kHecho = 0x0314;          // UNIX, version 2.0
  static constexpr std::uint64_t kAtributos = 0x81A40000;  // a regular file, mode 0644

  struct Cabecera {
    std::string_view nombre;
    std::uint32_t metodo;
    std::uint32_t crc;
    std::uint64_t comprimido;
    std::uint64_t original;
    std::uint64_t desplazamiento;
  };

  // The fields shared by both headers, in order: version needed, flags 0 (no data descriptor),
  // method, time 0 (00:00:00), date, CRC, compressed and uncompressed sizes, name length, and
  // extra length 0.
  static void comunes(std::vector<std::uint8_t>& b, const Cabecera& c) {
    u16(b, kVersion);
    u16(b, 0);
    u16(b, c.metodo);
    u16(b, 0);
    u16(b, kFecha);
    u32(b, c.crc);
    u32(b, c.comprimido);
    u32(b, c.original);
    u16(b, static_cast<std::uint32_t>(c.nombre.size()));
    u16(b, 0);
  }

  static std::vector<std::uint8_t> local(const Cabecera& c) {
    std::vector<std::uint8_t> b;
    u32(b, 0x04034B50);
    comunes(b, c);
    b.insert(b.end(), c.nombre.begin(), c.nombre.end());
    return b;
  }

  // Adds "version made by", then the common fields, then comment length, start disk and internal
  // attributes (all 0), the external attributes and the local header's offset.
  void central(const Cabecera& c) {
    std::vector<std::uint8_t>& b = directorio_;
    u32(b, 0x02014B50);
    u16(b, kHecho);
    comunes(b, c);
    u16(b, 0);
    u16(b, 0);
    u16(b, 0);
    u32(b, kAtributos);
    u32(b, c.desplazamiento);
    b.insert(b.end(), c.nombre.begin(), c.nombre.end());
  }

  componer::Salida& salida_;
  std::vector<std::uint8_t> directorio_;
  // Offsets count from the first byte this Zip writes, so the archive must begin at the start of
  // salida.
  std::uint64_t desplazamiento_ = 0;
  std::uint32_t entradas_ = 0;
};

}  // namespace

Res<void> escribir(const Contenido& contenido, componer::Salida& salida) {
  // The picture count is checked before anything is written, so an oversized document leaves
  // salida untouched.
  if (contenido.imagenes.size() > limites::kImagenesWord)
    return fallo(EngineError::escritura(fmt::format(
        "el documento de Word tendría más de {} imágenes (no se admite)", limites::kImagenesWord)));
  // Every part is built before writing begins. The array keeps each string alive while bytes_de
  // views it, and [Content_Types].xml is the first entry.
  const std::pair<std::string_view, std::string> partes[] = {
      {"[Content_Types].xml", tipos_de_contenido()},
      {"_rels/.rels", relaciones_del_paquete()},
      {"word/document.xml", documento(contenido)},
      {"word/_rels/document.xml.rels", relaciones_del_documento(contenido)},
      {"docProps/core.xml", propiedades(contenido)},
  };
  Zip zip(salida);
  for (const auto& [nombre, xml] : partes)
    if (auto r = zip.agregar(nombre, bytes_de(xml)); !r) return r;
  // The same 1-based order as relaciones_del_documento, so each entry name matches its
  // relationship target.
  for (std::size_t n = 1; n <= contenido.imagenes.size(); ++n) {
    const Imagen& imagen = contenido.imagenes[n - 1];
    const std::string nombre = "word/media/" + nombre_imagen(n, imagen.extension);
    if (auto r = zip.agregar(nombre, imagen.datos); !r) return r;
  }
  return zip.cerrar();
}

}  // namespace qel_pdf_core::docx
