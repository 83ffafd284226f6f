/*
 * Reads the raw bytes of appended PDF revisions with small scanners. It finds integers and arrays
 * after a dictionary key, locates stream data by /Length, and undoes FlateDecode and a PNG
 * predictor. referencias_propias finds every standalone xref keyword in the revision and checks it
 * with tabla_propia. It checks each of the revision's own objects named XRef with flujo_propio.
 * Both checks require in-use entries to land inside [inicio, fin).
 */
#include "revisiones.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_pdf_core/flujos.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_firma::verificar {

bool contiene(const std::vector<std::string_view>& nombres, std::string_view nombre) {
  return std::find(nombres.begin(), nombres.end(), nombre) != nombres.end();
}

namespace {

// Where the value of `clave` starts: the key must end there, not be the
// start of a longer name (/W is not /Width).
std::optional<std::size_t> valor_de(std::string_view cuerpo, std::string_view clave) {
  // Each occurrence is tried in turn. In "/Width 5 /W [1 2 1]" the first "/W" is followed by 'i'
  // and skipped; the second is followed by a space and accepted. A key at the body's very end
  // never matches.
  for (std::size_t i = cuerpo.find(clave); i != std::string_view::npos; i = cuerpo.find(clave, i + 1)) {
    const std::size_t tras = i + clave.size();
    if (tras < cuerpo.size() && (blanco(cuerpo[tras]) || cuerpo[tras] == '[' || digito(cuerpo[tras])))
      return tras;
  }
  return std::nullopt;
}

// The integers of the array written after `clave`.
std::optional<std::vector<std::int64_t>> arreglo_tras(std::string_view cuerpo, std::string_view clave) {
  const auto inicio = valor_de(cuerpo, clave);
  if (!inicio) return std::nullopt;
  // Up to the first ']': "/W [1 2 1]" gives {1, 2, 1}. A value that is not an array gives nothing.
  const std::size_t abre = cuerpo.find_first_not_of(" \t\r\n\f", *inicio);
  if (abre == std::string_view::npos || cuerpo[abre] != '[') return std::nullopt;
  const std::size_t cierra = cuerpo.find(']', abre);
  if (cierra == std::string_view::npos) return std::nullopt;
  return enteros(cuerpo.substr(abre + 1, cierra - abre - 1));
}

std::uint8_t paeth(int a, int b, int c) {
  // The neighbour (left a, up b, upper-left c) closest to a + b - c, with ties going to a, then b.
  // For a=10, b=20, c=15: p=15, distances 5, 5, 0, so 15.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes a PNG predictor of one byte per sample: each row is a filter type
// byte and `columnas` bytes.
std::optional<Bytes> sin_predictor(Vista datos, std::size_t columnas) {
  const std::size_t fila = columnas + 1;
  // With columnas 4, rows are 5 bytes; 10 bytes of data give 2 rows and 8 bytes, while 11 bytes
  // give nothing.
  if (columnas == 0 || datos.size() % fila != 0) return std::nullopt;
  Bytes salida;
  salida.reserve(datos.size() / fila * columnas);
  // previa starts as zeros, so the first row has a zero row above it; a and c are zero at each
  // row's first byte.
  Bytes previa(columnas, 0), actual(columnas, 0);
  for (std::size_t r = 0; r < datos.size() / fila; ++r) {
    const Vista entrada = datos.subspan(r * fila + 1, columnas);
    for (std::size_t i = 0; i < columnas; ++i) {
      const int a = i > 0 ? actual[i - 1] : 0, b = previa[i], c = i > 0 ? previa[i - 1] : 0;
      int suma = 0;
      // The row's filter byte: 0 none, 1 Sub, 2 Up, 3 Average, 4 Paeth. Any other value refuses
      // the whole stream.
      switch (datos[r * fila]) {
        case 0:
          suma = 0;
          break;
        case 1:
          suma = a;
          break;
        case 2:
          suma = b;
          break;
        case 3:
          suma = (a + b) / 2;
          break;
        case 4:
          suma = paeth(a, b, c);
          break;
        default:
          return std::nullopt;
      }
      // The cast wraps the sum mod 256.
      actual[i] = static_cast<std::uint8_t>(entrada[i] + suma);
    }
    salida.insert(salida.end(), actual.begin(), actual.end());
    previa = actual;
  }
  return salida;
}

std::optional<Bytes> decodificar(Vista crudo, std::string_view cuerpo, std::size_t limite) {
  const auto n = nombres(cuerpo);
  const bool flate = contiene(n, "FlateDecode");
  // A /Filter without FlateDecode among the names is refused. With no Filter, the bytes are used
  // as stored.
  if (contiene(n, "Filter") && !flate) return std::nullopt;
  std::optional<Bytes> datos = flate ? qel_pdf_core::flujos::inflar(crudo, limite)
                                     : std::optional<Bytes>(Bytes(crudo.begin(), crudo.end()));
  if (!datos || !contiene(n, "DecodeParms")) return datos;
  // The keys are searched across the whole dictionary text, not only inside DecodeParms.
  const auto predictor = entero_tras(cuerpo, "/Predictor");
  if (!predictor || *predictor == 1) return datos;
  const auto colores = entero_tras(cuerpo, "/Colors");
  const auto bits = entero_tras(cuerpo, "/BitsPerComponent");
  const auto columnas = entero_tras(cuerpo, "/Columns");
  // Only PNG predictors (10 and above) with one 8-bit colour are undone. Every row carries its own
  // filter byte, so all values from 10 up decode alike. Columns defaults to 1.
  if (*predictor < 10 || (colores && *colores != 1) || (bits && *bits != 8)) return std::nullopt;
  return sin_predictor(*datos, columnas ? static_cast<std::size_t>(*columnas) : 1);
}

// Tokens of a classic table: "xref", then sections of a first number and a
// count, each followed by that many entries of offset, generation and n or f.
bool tabla_propia(std::string_view texto, std::size_t desde, std::size_t inicio, std::size_t fin) {
  std::size_t p = desde;
  // Skips whitespace and returns the next run of non-whitespace before fin, or an empty view at
  // fin.
  auto token = [&]() -> std::string_view {
    while (p < fin && blanco(texto[p])) ++p;
    const std::size_t t = p;
    while (p < fin && !blanco(texto[p])) ++p;
    return texto.substr(t, p - t);
  };
  auto numero = [](std::string_view t) -> std::optional<std::int64_t> {
    // Twelve digits at most keeps stoll far from overflow.
    if (t.empty() || t.size() > 12 || !std::all_of(t.begin(), t.end(), digito)) return std::nullopt;
    return std::stoll(std::string(t));
  };
  for (;;) {
    const std::size_t antes = p;
    const auto primero = numero(token());
    if (!primero) {
      // Not a number: rewind and accept only "trailer". A table that runs into fin or into
      // anything else fails.
      p = antes;
      return token() == "trailer";
    }
    const auto cuenta = numero(token());
    if (!cuenta) return false;
    // A huge count cannot loop long: once tokens run out at fin, numero fails and false is
    // returned.
    for (std::int64_t i = 0; i < *cuenta; ++i) {
      const auto desplazamiento = numero(token());
      const auto generacion = numero(token());
      const std::string_view tipo = token();
      if (!desplazamiento || !generacion || (tipo != "n" && tipo != "f")) return false;
      const auto d = static_cast<std::uint64_t>(*desplazamiento);
      // Only in-use entries are checked. With inicio 12000 and fin 13000, "0000012345 00000 n"
      // passes and "0000000017 00000 n" fails.
      if (tipo == "n" && (d < inicio || d >= fin)) return false;
    }
  }
}

std::uint64_t campo(Vista entrada, std::size_t desde, std::int64_t ancho) {
  std::uint64_t v = 0;
  // Big-endian: bytes 01 02 at width 2 give 258, and width 0 gives 0. flujo_propio keeps widths at
  // or below 8, so the value fits.
  for (std::int64_t i = 0; i < ancho; ++i) v = (v << 8) | entrada[desde + static_cast<std::size_t>(i)];
  return v;
}

// An xref stream's entries of type 1 give an offset, of type 2 the object
// stream that holds the object.
bool flujo_propio(std::string_view texto, std::string_view cuerpo, std::size_t inicio, std::size_t fin,
                  const std::vector<std::uint32_t>& propios) {
  const auto anchos = arreglo_tras(cuerpo, "/W");
  if (!anchos || anchos->size() != 3) return false;
  if (std::any_of(anchos->begin(), anchos->end(), [](std::int64_t w) { return w > 8; })) return false;
  const auto tamano = entero_tras(cuerpo, "/Size");
  std::vector<std::int64_t> indice = arreglo_tras(cuerpo, "/Index").value_or(std::vector<std::int64_t>{});
  // Without /Index, the section covers objects 0 to Size-1.
  if (indice.empty() && tamano) indice = {0, *tamano};
  if (indice.size() % 2 != 0) return false;
  const auto datos = datos_de_flujo(texto, cuerpo, qel_pdf_core::limites::kBytesDeFlujoDeObjetos);
  if (!datos) return false;
  const std::size_t largo = static_cast<std::size_t>((*anchos)[0] + (*anchos)[1] + (*anchos)[2]);
  std::uint64_t entradas = 0;
  for (std::size_t i = 1; i < indice.size(); i += 2) entradas += static_cast<std::uint64_t>(indice[i]);
  // largo is the width sum. Requiring entradas * largo to fit keeps every campo read in bounds. /W
  // [1 2 1] with /Index [0 3] needs 12 bytes.
  if (largo == 0 || entradas > datos->size() / largo) return false;
  for (std::uint64_t e = 0; e < entradas; ++e) {
    const std::size_t base = static_cast<std::size_t>(e) * largo;
    // A type width of 0 makes every entry type 1.
    const std::uint64_t tipo = (*anchos)[0] == 0 ? 1 : campo(*datos, base, (*anchos)[0]);
    const std::uint64_t valor = campo(*datos, base + static_cast<std::size_t>((*anchos)[0]), (*anchos)[1]);
    if (tipo == 1 && (valor < inicio || valor >= fin)) return false;
    // For type 2, the second field is the object stream's number, which must be one of the
    // revision's own objects. Other types are not checked.
    if (tipo == 2 && std::find(propios.begin(), propios.end(), valor) == propios.end()) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> entero_tras(std::string_view cuerpo, std::string_view clave) {
  const auto inicio = valor_de(cuerpo, clave);
  if (!inicio) return std::nullopt;
  std::size_t p = *inicio;
  while (p < cuerpo.size() && blanco(cuerpo[p])) ++p;
  std::int64_t n = 0;
  std::size_t digitos = 0;
  for (; p < cuerpo.size() && digito(cuerpo[p]) && digitos < 12; ++p, ++digitos)
    n = n * 10 + (cuerpo[p] - '0');
  if (digitos == 0) return std::nullopt;
  return n;
}

std::vector<std::int64_t> enteros(std::string_view t) {
  std::vector<std::int64_t> salida;
  for (std::size_t i = 0; i < t.size();) {
    // Any non-digit separates numbers, and signs are dropped: "1 -2 3.5" gives {1, 2, 3, 5}.
    // Digits past a run's twelfth are consumed but not added.
    if (!digito(t[i])) {
      ++i;
      continue;
    }
    std::int64_t v = 0;
    std::size_t digitos = 0;
    for (; i < t.size() && digito(t[i]); ++i, ++digitos)
      if (digitos < 12) v = v * 10 + (t[i] - '0');
    salida.push_back(v);
  }
  return salida;
}

std::optional<Bytes> datos_de_flujo(std::string_view texto, std::string_view cuerpo, std::size_t limite) {
  const auto largo = entero_tras(cuerpo, "/Length");
  if (!largo) return std::nullopt;
  // The offset where cuerpo ends within texto; this holds only when cuerpo is a view into texto.
  std::size_t p = static_cast<std::size_t>(cuerpo.data() + cuerpo.size() - texto.data());
  if (texto.compare(p, 6, "stream") != 0) return std::nullopt;
  p += 6;
  // "stream" must be followed by CRLF or LF; a lone CR is refused.
  if (texto.compare(p, 2, "\r\n") == 0) {
    p += 2;
  } else if (p < texto.size() && texto[p] == '\n') {
    ++p;
  } else {
    return std::nullopt;
  }
  // The declared length must fit in the rest of texto.
  if (static_cast<std::uint64_t>(*largo) > texto.size() - p) return std::nullopt;
  return decodificar(vista(texto.substr(p, static_cast<std::size_t>(*largo))), cuerpo, limite);
}

bool referencias_propias(std::string_view texto, std::size_t inicio, std::size_t fin,
                         const Objetos& propios) {
  const std::string_view revision = texto.substr(inicio, fin - inicio);
  std::vector<std::uint32_t> numeros;
  // The own object numbers, for flujo_propio's type-2 check.
  for (const auto& o : propios) numeros.push_back(o.first);
  for (const auto& [num, cuerpo] : propios)
    if (contiene(nombres(cuerpo), "XRef") && !flujo_propio(texto, cuerpo, inicio, fin, numeros)) return false;
  for (std::size_t i = revision.find("xref"); i != std::string_view::npos; i = revision.find("xref", i + 4)) {
    if (i > 0 && !blanco(revision[i - 1])) continue;  // startxref, or /XRef
    // The keyword must also end at whitespace. One at the revision's very end reaches tabla_propia
    // with nothing left, and fails.
    if (i + 4 < revision.size() && !blanco(revision[i + 4])) continue;
    // Reading starts just past the keyword; offsets stay absolute in texto.
    if (!tabla_propia(texto, inicio + i + 4, inicio, fin)) return false;
  }
  return true;
}

}  // namespace qel_pdf_firma::verificar
