/*
 * Decodes PNG files with libpng, fed from a byte span rather than a file, and catches libpng's
 * errors through setjmp and longjmp. Lectura owns libpng's read and info structures and the Fuente
 * they read from. Each step that can fail runs in a small function that sets its own jump point.
 * pixeles reads the header, reserves the job's memory, then streams rows into an imagen::Reductor.
 * Interlaced images are decoded whole before they are reduced. perfil uses a separate Lectura and
 * reads only up to the image data to get the iCCP chunk.
 */
#include "convertir/png.hpp"

#include <png.h>

#include <cstring>
#include <string>

#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::convertir::png {

namespace {

// The file as libpng reads it, and libpng's first complaint.
struct Fuente {
  Bytes datos;
  std::size_t posicion = 0;
  char error[256] = "";
};

void leer(png_structp p, png_bytep destino, png_size_t largo) {
  auto* f = static_cast<Fuente*>(png_get_io_ptr(p));
  // The remainder is compared rather than position plus length, so the test cannot wrap. png_error
  // does not return: it ends in al_fallar's longjmp.
  if (largo > f->datos.size() - f->posicion) png_error(p, "el archivo se acaba antes de tiempo");
  std::memcpy(destino, f->datos.data() + f->posicion, largo);
  f->posicion += largo;
}

void al_fallar(png_structp p, png_const_charp mensaje) {
  auto* f = static_cast<Fuente*>(png_get_error_ptr(p));
  // Keeps only the first message. libpng needs the error function never to return, hence the
  // longjmp after it.
  if (f->error[0] == '\0') std::snprintf(f->error, sizeof f->error, "%s", mensaje);
  png_longjmp(p, 1);
}

// Warnings are dropped, so libpng prints nothing.
void al_avisar(png_structp, png_const_charp) {}

// libpng's reading state, released whatever happens.
class Lectura {
 public:
  explicit Lectura(Bytes datos) {
    fuente_.datos = datos;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fuente_, al_fallar, al_avisar);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    // If either allocation failed, info_ stays null and valida() reports it.
    if (info_ == nullptr) return;
    png_set_read_fn(png_, &fuente_, leer);
    // Caps what libpng allocates for one chunk, such as the inflated iCCP profile, at the
    // colour-profile budget.
    png_set_chunk_malloc_max(png_, limites::kBytesDePerfilDeColor);
    // The sizes are bounded by our own budgets, not libpng's million.
    png_set_user_limits(png_, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
  }
  ~Lectura() { png_destroy_read_struct(&png_, &info_, nullptr); }
  Lectura(const Lectura&) = delete;
  Lectura& operator=(const Lectura&) = delete;

  bool valida() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  EngineError error(const char* por_omision) const {
    return EngineError::corrupt(fuente_.error[0] != '\0' ? fuente_.error : por_omision);
  }

 private:
  Fuente fuente_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// What the header says once the samples are made 8-bit.
struct Forma {
  std::uint32_t ancho = 0, alto = 0;
  int canales = 0;  // colour samples
  bool alfa = false;
  bool entrelazada = false;
  std::size_t fila = 0;  // bytes of a row
};

// The steps that may fail inside libpng run in these C-style frames: a
// failure comes back through longjmp, so nothing here has a destructor.
bool leer_cabecera(const Lectura& l, Forma* forma) {
  png_structp p = l.png();
  png_infop i = l.info();
  if (setjmp(png_jmpbuf(p)) != 0) return false;
  png_read_info(p, i);
  png_set_expand(p);
  png_set_scale_16(p);
  // The call returns the number of passes: 7 for an Adam7 image, 1 otherwise.
  forma->entrelazada = png_set_interlace_handling(p) > 1;
  png_read_update_info(p, i);
  const int muestras = png_get_channels(p, i);
  forma->ancho = png_get_image_width(p, i);
  forma->alto = png_get_image_height(p, i);
  // After expansion there are 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA) samples, so an
  // even count means alpha. For example, 4 gives canales 3 with alfa.
  forma->alfa = muestras == 2 || muestras == 4;
  forma->canales = forma->alfa ? muestras - 1 : muestras;
  forma->fila = png_get_rowbytes(p, i);
  return true;
}

using Fila = void (*)(void* destino, const std::uint8_t* fila);

bool leer_filas(const Lectura& l, std::uint32_t alto, std::uint8_t* fila, Fila dar, void* destino) {
  png_structp p = l.png();
  if (setjmp(png_jmpbuf(p)) != 0) return false;
  for (std::uint32_t y = 0; y < alto; ++y) {
    // Every row overwrites the same buffer, so dar must take it before the next read.
    png_read_row(p, fila, nullptr);
    dar(destino, fila);
  }
  return true;
}

bool leer_todo(const Lectura& l, png_bytepp filas) {
  png_structp p = l.png();
  if (setjmp(png_jmpbuf(p)) != 0) return false;
  png_read_image(p, filas);
  return true;
}

bool leer_perfil(const Lectura& l, png_bytep* datos, png_uint_32* largo) {
  png_structp p = l.png();
  png_infop i = l.info();
  if (setjmp(png_jmpbuf(p)) != 0) return false;
  png_read_info(p, i);
  png_charp nombre = nullptr;
  int compresion = 0;
  return png_get_iCCP(p, i, &nombre, &compresion, datos, largo) == PNG_INFO_iCCP;
}

// a times b, or UINT64_MAX on overflow, so a budget check fails instead of wrapping.
std::uint64_t por(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

std::vector<std::uint8_t> perfil(Bytes png) {
  Lectura l(png);
  png_bytep datos = nullptr;
  png_uint_32 largo = 0;
  // A null datos means the file has no iCCP chunk.
  if (!l.valida() || !leer_perfil(l, &datos, &largo) || datos == nullptr) return {};
  return std::vector<std::uint8_t>(datos, datos + largo);
}

Res<imagen::Muestras> pixeles(Bytes png, const std::function<imagen::Escala(imagen::Lados)>& escala_de) {
  Lectura l(png);
  if (!l.valida()) return fallo(EngineError::internal("libpng: sin memoria"));
  Forma f;
  if (!leer_cabecera(l, &f)) return fallo(l.error("cabecera ilegible"));
  const imagen::Lados lados{f.ancho, f.alto};
  if (lados.pixeles() > limites::kPixelesDeclaradosDeImagen) return fallo(EngineError::Tipo::ImagenGrande);
  const imagen::Escala escala = escala_de(lados);
  // An interlaced image holds every row plus a pointer to each. For example, 1000 rows of 3000
  // bytes on a 64-bit build need 1000 × 3008 bytes.
  const std::uint64_t entera = f.entrelazada ? por(f.alto, f.fila + sizeof(png_bytep)) : 0;
  // The reservation covers the single row buffer, the whole interlaced image when there is one,
  // and the reductor's own memory.
  const trabajo::Reserva reserva(f.fila + entera + imagen::memoria_de(escala, f.canales, f.alfa),
                                 "una imagen PNG no cabe en la memoria del trabajo");
  if (!reserva.hecha()) return fallo(EngineError::Tipo::ImagenGrande);
  imagen::Reductor reductor(escala, f.canales, f.alfa);
  // A lambda without captures converts to the plain function pointer leer_filas takes, keeping
  // that frame free of objects with destructors.
  const Fila dar = [](void* r, const std::uint8_t* fila) { static_cast<imagen::Reductor*>(r)->fila(fila); };
  if (!f.entrelazada) {
    std::vector<std::uint8_t> fila(f.fila);
    if (!leer_filas(l, f.alto, fila.data(), dar, &reductor)) return fallo(l.error("fila ilegible"));
    return reductor.terminar();
  }
  // Each pass of an interlaced image fills pixels all over it.
  std::vector<std::uint8_t> todo(f.fila * f.alto);
  std::vector<png_bytep> filas(f.alto);
  // png_read_image wants one pointer per row, here pointing into one contiguous block.
  for (std::uint32_t y = 0; y < f.alto; ++y) filas[y] = todo.data() + std::size_t{y} * f.fila;
  if (!leer_todo(l, filas.data())) return fallo(l.error("imagen ilegible"));
  // Rows reach the reductor top to bottom, only after every pass is done.
  for (const png_bytep fila : filas) reductor.fila(fila);
  return reductor.terminar();
}

}  // namespace qel_pdf_core::convertir::png
