#include "tamano_declarado.hpp"

#include <algorithm>

namespace qel_pdf_core::tamano_declarado {

namespace {

// Big-endian reads that answer nothing past the end.
std::optional<std::uint64_t> be(Bytes d, std::uint64_t pos, int n) {
  if (pos > d.size() || d.size() - pos < static_cast<std::uint64_t>(n)) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | d[pos + static_cast<std::uint64_t>(i)];
  return v;
}

void mayor(std::optional<Lados>& hasta_ahora, Lados l) {
  if (!hasta_ahora || l.pixeles() > hasta_ahora->pixeles()) hasta_ahora = l;
}

// ---------------------------------------------------------------------------
// JBIG2 (ITU T.88, clause 7.2 for the segment header).

constexpr int kInfoDePagina = 48;
constexpr int kFinDeFranja = 50;
constexpr int kFinDeArchivo = 51;
constexpr int kDiccionarioDePatrones = 16;
constexpr std::uint64_t kAltoDesconocido = 0xFFFFFFFF;

bool es_region(int tipo) {
  switch (tipo) {
    case 4:
    case 6:
    case 7:  // text
    case 20:
    case 22:
    case 23:  // halftone
    case 36:
    case 38:
    case 39:  // generic
    case 40:
    case 42:
    case 43:  // generic refinement
      return true;
    default:
      return false;
  }
}

bool es_semitono(int tipo) { return tipo == 20 || tipo == 22 || tipo == 23; }

struct Segmento {
  int tipo = 0;
  std::uint64_t datos = 0;  // where its data starts
  std::uint64_t largo = 0;  // kAltoDesconocido when not given
};

// The header at `pos`, or nothing when it does not fit in the bytes.
std::optional<Segmento> cabecera(Bytes d, std::uint64_t pos) {
  const auto numero = be(d, pos, 4);
  const auto banderas = be(d, pos + 4, 1);
  const auto retencion = be(d, pos + 5, 1);
  if (!numero || !banderas || !retencion) return std::nullopt;
  Segmento s;
  s.tipo = static_cast<int>(*banderas & 0x3F);
  std::uint64_t p = pos + 5;
  std::uint64_t referidos = *retencion >> 5;
  if (referidos == 7) {
    const auto largo = be(d, p, 4);
    if (!largo) return std::nullopt;
    referidos = *largo & 0x1FFFFFFF;
    p += 4 + (referidos + 8) / 8;
  } else if (referidos <= 4) {
    p += 1;
  } else {
    return std::nullopt;
  }
  const std::uint64_t por_referido = *numero <= 256 ? 1 : *numero <= 65536 ? 2 : 4;
  p += referidos * por_referido + ((*banderas & 0x40) != 0 ? 4 : 1);
  const auto largo = be(d, p, 4);
  if (!largo) return std::nullopt;
  s.datos = p + 4;
  s.largo = *largo;
  return s;
}

// The data length of an immediate generic region that does not give it: up
// to the end marker its coding uses and the row count after it.
std::optional<std::uint64_t> largo_por_marca(Bytes d, std::uint64_t datos) {
  const auto banderas = be(d, datos + 17, 1);
  if (!banderas) return std::nullopt;
  const bool mmr = (*banderas & 1) != 0;
  const std::uint8_t a = mmr ? 0x00 : 0xFF;
  const std::uint8_t b = mmr ? 0x00 : 0xAC;
  for (std::uint64_t i = datos + 18; i + 1 < d.size(); ++i)
    if (d[i] == a && d[i + 1] == b) return i + 2 + 4 - datos;
  return std::nullopt;
}

// The page being read: its bitmap grows with a striped page's stripes.
struct Pagina {
  Lados lados;
  bool rayada = false;
};

}  // namespace

std::optional<Lados> jbig2(Bytes d) {
  std::optional<Lados> mas_grande;
  std::optional<Pagina> pagina;
  std::uint64_t pos = 0;
  while (pos < d.size()) {
    const auto s = cabecera(d, pos);
    if (!s) break;
    const std::uint64_t x = s->datos;
    if (s->tipo == kInfoDePagina) {
      const auto ancho = be(d, x, 4);
      const auto alto = be(d, x + 4, 4);
      if (ancho && alto) {
        const bool rayada = *alto == kAltoDesconocido;
        pagina = Pagina{{*ancho, rayada ? 0 : *alto}, rayada};
      }
    } else if (s->tipo == kFinDeFranja) {
      const auto fila = be(d, x, 4);
      if (fila && pagina && pagina->rayada) pagina->lados.alto = std::max(pagina->lados.alto, *fila + 1);
    } else if (s->tipo == kDiccionarioDePatrones) {
      const auto ancho = be(d, x + 1, 1);
      const auto alto = be(d, x + 2, 1);
      const auto gris = be(d, x + 3, 4);
      if (ancho && alto && gris) mayor(mas_grande, {(*gris + 1) * *ancho, *alto});
    } else if (es_region(s->tipo)) {
      const auto ancho = be(d, x, 4);
      const auto alto = be(d, x + 4, 4);
      const auto y = be(d, x + 12, 4);
      if (ancho && alto) mayor(mas_grande, {*ancho, *alto});
      if (ancho && alto && y && pagina && pagina->rayada)
        pagina->lados.alto = std::max(pagina->lados.alto, *y + *alto);
      const auto rejilla_ancho = be(d, x + 18, 4);
      const auto rejilla_alto = be(d, x + 22, 4);
      if (es_semitono(s->tipo) && rejilla_ancho && rejilla_alto)
        mayor(mas_grande, {*rejilla_ancho, *rejilla_alto});
    } else if (s->tipo == kFinDeArchivo) {
      break;
    }
    if (pagina) mayor(mas_grande, pagina->lados);
    std::uint64_t largo = s->largo;
    if (largo == kAltoDesconocido) {
      const auto hallado = largo_por_marca(d, x);
      if (!hallado) break;
      largo = *hallado;
    }
    pos = x + largo;
  }
  return mas_grande;
}

// ---------------------------------------------------------------------------
// JPEG (ITU T.81, B.1.1): markers, each but the standalone ones followed by
// its length, up to the frame header. libjpeg looks for the next marker by
// skipping whatever is not one (its next_marker), so a stray byte before a
// frame header hides nothing from it, nor from this.

std::optional<MarcoJpeg> marco_jpeg(Bytes d) {
  if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::uint64_t pos = 2;
  while (pos + 1 < d.size()) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t marca = d[pos + 1];
    if (marca == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marca == 0x00 || marca == 0x01 || (marca >= 0xD0 && marca <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marca == 0xDA || marca == 0xD9) return std::nullopt;  // a scan, or the end, before any frame
    const auto largo = be(d, pos + 2, 2);
    if (!largo || *largo < 2) return std::nullopt;
    const bool marco = marca >= 0xC0 && marca <= 0xCF && marca != 0xC4 && marca != 0xC8 && marca != 0xCC;
    if (marco) {
      const auto alto = be(d, pos + 5, 2);
      const auto ancho = be(d, pos + 7, 2);
      const auto componentes = be(d, pos + 9, 1);
      if (!alto || !ancho || !componentes) return std::nullopt;
      // SOF2, SOF6, SOF10 and SOF14 are the progressive frames.
      const bool progresivo = (marca & 0x03) == 0x02;
      return MarcoJpeg{{*ancho, *alto}, *componentes, progresivo};
    }
    pos += 2 + *largo;
  }
  return std::nullopt;
}

std::optional<Lados> jpeg(Bytes d) {
  const auto marco = marco_jpeg(d);
  return marco ? std::optional<Lados>(marco->lados) : std::nullopt;
}

// ---------------------------------------------------------------------------
// JPEG 2000 (ITU T.800): SIZ follows SOC at the start of a codestream, then
// the main header's other marker segments up to the first tile-part (SOT); a
// JP2 file is a sequence of boxes, the codestream in one of type jp2c and the
// image header (ihdr) inside jp2h.

namespace {

constexpr std::uint64_t kSiz = 0xFF51;
constexpr std::uint64_t kCod = 0xFF52;
constexpr std::uint64_t kCoc = 0xFF53;
constexpr std::uint64_t kSot = 0xFF90;
constexpr std::uint64_t kEoc = 0xFFD9;

std::uint64_t hasta_arriba(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// The SIZ segment at `pos` (its marker), into `c`.
bool leer_siz(Bytes d, std::uint64_t pos, CodestreamJpx& c) {
  const auto x1 = be(d, pos + 6, 4);
  const auto y1 = be(d, pos + 10, 4);
  const auto x0 = be(d, pos + 14, 4);
  const auto y0 = be(d, pos + 18, 4);
  const auto tx = be(d, pos + 22, 4);
  const auto ty = be(d, pos + 26, 4);
  const auto tx0 = be(d, pos + 30, 4);
  const auto ty0 = be(d, pos + 34, 4);
  const auto n = be(d, pos + 38, 2);
  if (!x1 || !y1 || !x0 || !y0 || !tx || !ty || !tx0 || !ty0 || !n) return false;
  c.x0 = *x0;
  c.y0 = *y0;
  c.x1 = *x1;
  c.y1 = *y1;
  c.teselas = hasta_arriba(*x1 > *tx0 ? *x1 - *tx0 : 0, *tx) * hasta_arriba(*y1 > *ty0 ? *y1 - *ty0 : 0, *ty);
  for (std::uint64_t k = 0; k < *n; ++k) {
    const auto dx = be(d, pos + 41 + 3 * k, 1);
    const auto dy = be(d, pos + 42 + 3 * k, 1);
    if (!dx || !dy) return false;
    c.componentes.push_back({std::max<std::uint64_t>(*dx, 1), std::max<std::uint64_t>(*dy, 1)});
  }
  return true;
}

std::optional<CodestreamJpx> principal(Bytes d, std::uint64_t pos) {
  if (be(d, pos, 2) != 0xFF4F || be(d, pos + 2, 2) != kSiz) return std::nullopt;
  CodestreamJpx c;
  if (!leer_siz(d, pos + 2, c)) return std::nullopt;
  // Without COD the codestream cannot be decoded; its levels count as none.
  std::optional<std::uint64_t> niveles;
  const auto menos = [&](std::optional<std::uint64_t> n) {
    if (n && (!niveles || *n < *niveles)) niveles = n;
  };
  pos += 2;
  while (true) {
    const auto marca = be(d, pos, 2);
    const auto largo = be(d, pos + 2, 2);
    if (!marca || *marca == kSot || *marca == kEoc || !largo || *largo < 2) break;
    // The decomposition levels, then the code-block's width and height as
    // exponents less 2.
    const std::uint64_t estilo = *marca == kCod ? 9 : (c.componentes.size() < 257 ? 6 : 7);
    if (*marca == kCod || *marca == kCoc) {
      menos(be(d, pos + estilo, 1));
      const auto xcb = be(d, pos + estilo + 1, 1);
      const auto ycb = be(d, pos + estilo + 2, 1);
      if (xcb && ycb && *xcb + *ycb <= 16)
        c.bloque = std::min(c.bloque, std::uint64_t{1} << (*xcb + *ycb + 4));
    }
    pos += 2 + *largo;
  }
  c.niveles = niveles.value_or(0);
  return c;
}

// The boxes in [pos, fin): where the codestream box's body starts, or the
// image header's size where no codestream is found.
struct EnCajas {
  std::optional<std::uint64_t> codestream;
  std::optional<Lados> cabecera;
};

EnCajas cajas(Bytes d, std::uint64_t pos, std::uint64_t fin, int nivel) {
  EnCajas hallado;
  while (pos + 8 <= fin) {
    const auto largo = be(d, pos, 4);
    const auto tipo = be(d, pos + 4, 4);
    std::uint64_t cuerpo = pos + 8;
    std::uint64_t total = *largo;
    if (total == 1) {
      const auto extendido = be(d, pos + 8, 8);
      if (!extendido) break;
      total = *extendido;
      cuerpo = pos + 16;
    } else if (total == 0) {
      total = fin - pos;
    }
    if (total < cuerpo - pos || total > fin - pos) total = fin - pos;
    if (*tipo == 0x6A703263) {  // jp2c
      hallado.codestream = cuerpo;
      return hallado;
    }
    if (*tipo == 0x69686472) {  // ihdr
      const auto alto = be(d, cuerpo, 4);
      const auto ancho = be(d, cuerpo + 4, 4);
      if (alto && ancho) hallado.cabecera = Lados{*ancho, *alto};
    }
    if (*tipo == 0x6A703268 && nivel == 0) {  // jp2h
      if (auto dentro = cajas(d, cuerpo, pos + total, 1).cabecera) hallado.cabecera = dentro;
    }
    pos += total;
  }
  return hallado;
}

}  // namespace

std::optional<CodestreamJpx> codestream_jpx(Bytes d) {
  if (auto directo = principal(d, 0)) return directo;
  const auto hallado = cajas(d, 0, d.size(), 0);
  return hallado.codestream ? principal(d, *hallado.codestream) : std::nullopt;
}

std::optional<Lados> jpx(Bytes d) {
  if (auto c = codestream_jpx(d)) return c->lados();
  return cajas(d, 0, d.size(), 0).cabecera;
}

}  // namespace qel_pdf_core::tamano_declarado
