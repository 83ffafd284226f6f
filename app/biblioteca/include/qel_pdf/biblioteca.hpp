// The local library of the user's hand-signature images: drawn or imported
// signatures kept between sessions in the data folder, one PNG file per
// signature and an index "biblioteca.json" that gives each its identifier,
// display name, kind and pixel size. It never decodes an image and never
// talks to the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/lectura.hpp"

namespace qel_pdf::firmas {

using qel_pdf_core::EngineError;
using qel_pdf_core::Res;

// One library entry.
struct FirmaGuardada {
  std::string id;      // also the stem of its image file name
  std::string nombre;  // display name
  std::string tipo;    // "dibujada" or "imagen"
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;

  bool operator==(const FirmaGuardada&) const = default;
};

// The compact JSON form of command replies: {"id","nombre","tipo","ancho","alto"},
// as the entry's table (below) gives it; the index file holds the same members.
void escribir(std::string& salida, const FirmaGuardada& firma);
void escribir(std::string& salida, std::span<const FirmaGuardada> firmas);
std::string a_json(const FirmaGuardada& firma);
std::string a_json(std::span<const FirmaGuardada> firmas);

// 1 to 32 ASCII hexadecimal digits, either case. Only such identifiers ever
// name a file, so no identifier can reach outside the library folder.
bool id_valido(std::string_view id);

// A display name as the library stores it: control characters removed, white
// space trimmed, cut after 80 characters, "Firma" when nothing is left.
std::string limpiar_nombre(std::string_view nombre);

// `EngineError::Escritura` with the operating system's text for an error number.
EngineError escritura(int numero);

// Replaces `destino` whole or leaves it as it was: the bytes go to a hidden
// temporary file beside it, named for this process as the core's writer names
// its own, are synchronised to disk and renamed over it. A symbolic link at
// `destino` is replaced, not followed. The folder is made private
// (`archivo::carpeta_privada`) and the new file is readable by its owner only.
// Temporaries of `destino` left by processes that no longer run
// are removed first. Writes of one destination within a process must not
// overlap, as they share the temporary name; the library's lock sees to that.
Res<void> escribir_atomico(const std::filesystem::path& destino, std::span<const std::uint8_t> datos);

// The library, one per process, shared by reference between threads.
class Biblioteca {
 public:
  // Nothing is read or written here; the folder need not exist yet.
  explicit Biblioteca(std::filesystem::path carpeta);
  Biblioteca(const Biblioteca&) = delete;
  Biblioteca& operator=(const Biblioteca&) = delete;

  const std::filesystem::path& carpeta() const { return carpeta_; }

  // The entries whose image file exists, in the order they were created.
  std::vector<FirmaGuardada> listar() const;
  // Stores a new signature; the bytes and sizes are kept as given. `tipo` is
  // "dibujada" for a drawn signature; anything else is stored as "imagen".
  Res<FirmaGuardada> guardar(std::string_view nombre, std::string_view tipo,
                             std::span<const std::uint8_t> png, std::uint32_t ancho, std::uint32_t alto);
  // Renames the first entry with exactly this identifier; NotFound when none.
  Res<FirmaGuardada> renombrar(std::string_view id, std::string_view nombre);
  // Drops every entry with this identifier, and its image file.
  Res<void> borrar(std::string_view id);
  // The image file's bytes, whatever the index says; NotFound when unreadable.
  // Takes no lock: images appear by a rename and go by one removal.
  Res<std::vector<std::uint8_t>> png(std::string_view id) const;

  // The entries the index file holds; a missing or unreadable index holds none.
  std::vector<FirmaGuardada> leer_indice() const;
  // Replaces the index file with these entries.
  Res<void> escribir_indice(std::span<const FirmaGuardada> entradas) const;

 private:
  struct Lectura;
  class CerrojoDeCarpeta;
  Res<Lectura> leer_para_cambiar() const;
  Res<void> reescribir(const Lectura& leida) const;
  std::string nuevo_id();
  std::filesystem::path ruta_indice() const;
  std::filesystem::path ruta_imagen(std::string_view id) const;

  std::filesystem::path carpeta_;
  // Held from the first read of the index to its last write by every change,
  // and by every listing, so that two changes never lose each other's entries;
  // each change also locks the folder against other processes.
  mutable std::mutex cerrojo_;
  std::atomic<std::uint64_t> contador_{0};
};

}  // namespace qel_pdf::firmas

namespace qel_pdf_core::lectura {

// An entry, in command replies and in the index file alike.
template <>
struct Registro<qel_pdf::firmas::FirmaGuardada> {
  using R = qel_pdf::firmas::FirmaGuardada;
  static inline const auto tabla =
      lectura::tabla<R>("struct FirmaGuardada", "struct FirmaGuardada with 5 elements",
                        requerido("id", &R::id), requerido("nombre", &R::nombre), requerido("tipo", &R::tipo),
                        requerido("ancho", &R::ancho), requerido("alto", &R::alto));
};

}  // namespace qel_pdf_core::lectura
