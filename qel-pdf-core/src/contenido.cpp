/*
 * Builds the pieces a stamp needs on a PDF page: matrices that place text and images, WinAnsi
 * string literals, resource entries under unused names, and new content streams. Matrices compose
 * as row vectors through por, and matriz_imagen turns an image about its rectangle's centre before
 * applying the page matrix. agregar_contenido reads from contenido_abierto::de_pagina how much of
 * the page's own graphics state must be balanced. It then wraps the page's content between a
 * stream of that many q operators and a stream holding the despues text followed by the new
 * operators.
 */
#include "contenido.hpp"

#include <fmt/format.h>
#include <cmath>

#include "contenido_abierto.hpp"
#include "fuentes.hpp"
#include "pdf_objetos.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::estampar {

namespace {

// p × q for row vectors: first p, then q.
Mat por(const Mat& p, const Mat& q) {
  return Mat{p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d,       p.c * q.a + p.d * q.c,
             p.c * q.b + p.d * q.d, p.e * q.a + p.f * q.c + q.e, p.e * q.b + p.f * q.d + q.f};
}

// Degrees in [0, 360); a value that is not finite counts as no rotation.
float normalizar_grados(float r) {
  // Example: -90 stays -90 after fmod, and adding 360 gives 270.
  if (!std::isfinite(r)) return 0;
  r = std::fmod(r, 360.0f);
  if (r < 0) r += 360.0f;
  return r;
}

// Exact values at the right angles, so that a quarter turn leaves no stray
// sine or cosine in the matrix.
std::pair<float, float> coseno_y_seno(float r) {
  if (r == 90) return {0, 1};
  if (r == 180) return {-1, 0};
  if (r == 270) return {0, -1};
  const float radianes = r * 0.017453292f;
  return {std::cos(radianes), std::sin(radianes)};
}

// A new stream object holding `datos` deflated: a page's whole content,
// mended, is as large as the page's own.
mupdf::Obj agregar_comprimido(pdf_document* documento, std::string_view datos) {
  mupdf::Buffer comprimido(mupdf::llamar([&](fz_context* c) {
    std::size_t largo = 0;
    unsigned char* bytes = fz_new_deflated_data(
        c, &largo, reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), FZ_DEFLATE_DEFAULT);
    return fz_new_buffer_from_data(c, bytes, largo);
  }));
  auto diccionario = objetos::nuevo_dict(documento, 2);
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, diccionario.get(), PDF_NAME(Filter), PDF_NAME(FlateDecode));
    // /Length is the deflated size. The final 1 tells pdf_add_stream the data is already
    // compressed, so the bytes are stored as given under /Filter /FlateDecode.
    pdf_dict_put_int(c, diccionario.get(), PDF_NAME(Length),
                     static_cast<std::int64_t>(fz_buffer_storage(c, comprimido.get(), nullptr)));
  });
  return mupdf::Obj(mupdf::llamar(
      [&](fz_context* c) { return pdf_add_stream(c, documento, comprimido.get(), diccionario.get(), 1); }));
}

}  // namespace

Mat matriz_texto(const types::TextoFecha& t, const Mat& m) {
  const float s = t.tamano;
  // The size scales both rows, and the second row is negated, flipping y. The origin (x, y) goes
  // through m. With m the identity and size 12, the result is [12 0 0 -12 x y].
  return Mat{s * m.a, s * m.b, -s * m.c, -s * m.d, t.x * m.a + t.y * m.c + m.e, t.x * m.b + t.y * m.d + m.f};
}

Mat matriz_imagen(const types::RectPt& r, const Mat& m, float rotacion) {
  const float grados = normalizar_grados(rotacion);
  Mat giro;
  if (grados != 0) {
    const auto [cos, sin] = coseno_y_seno(grados);
    const float cx = (r.x0 + r.x1) / 2;
    const float cy = (r.y0 + r.y1) / 2;
    // A rotation about the rectangle's centre: its translation keeps (cx, cy) fixed.
    giro = Mat{cos, sin, -sin, cos, cx - cos * cx + sin * cy, cy - sin * cx - cos * cy};
  }
  // Maps the unit square onto the rectangle upside down: (0,0) goes to (x0, y1) and (1,1) goes to
  // (x1, y0).
  const Mat cuadrado{r.x1 - r.x0, 0, 0, -(r.y1 - r.y0), r.x0, r.y1};
  return por(por(cuadrado, giro), m);
}

std::string bytes_winansi(std::string_view texto) {
  std::string salida;
  for (char32_t c : unicode::caracteres(texto)) {
    const auto byte = fuentes::winansi(c);
    // A character with no WinAnsi byte becomes '?'.
    salida += byte ? static_cast<char>(*byte) : '?';
  }
  return salida;
}

std::string cadena_winansi(std::string_view texto) {
  std::string salida = "(";
  for (const char ch : bytes_winansi(texto)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      salida += '\\';
      salida += ch;
    } else if (c >= 0x7F) {
      salida += fmt::format("\\{:03o}", c);
    } else {
      salida += ch;
    }
  }
  salida += ')';
  return salida;
}

mupdf::Obj recursos_propios(pdf_document* documento, pdf_obj* pagina) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    pdf_obj* heredados = pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources));
    // A shallow copy, so that adding to it leaves unchanged a resources dictionary shared with an
    // ancestor or with other pages. If there is no such dictionary, a new empty one is used.
    return pdf_is_dict(c, heredados) ? pdf_copy_dict(c, heredados) : pdf_new_dict(c, documento, 4);
  }));
}

std::string agregar_recurso(pdf_document* documento, pdf_obj* recursos, const char* tipo,
                            std::string_view base, pdf_obj* objeto) {
  mupdf::Obj propio(mupdf::llamar([&](fz_context* c) {
    pdf_obj* actual = pdf_dict_gets(c, recursos, tipo);
    return pdf_is_dict(c, actual) ? pdf_copy_dict(c, actual) : pdf_new_dict(c, documento, 2);
  }));
  std::string nombre(base);
  // Tries base, then base_2, base_3 and so on, until the copied category dictionary has no entry
  // under the name. With F and F_2 taken, the result is F_3.
  for (int n = 2;; ++n) {
    const bool ocupado = mupdf::llamar(
        [&](fz_context* c) { return !pdf_is_null(c, pdf_dict_gets(c, propio.get(), nombre.c_str())); });
    if (!ocupado) break;
    nombre = fmt::format("{}_{}", base, n);
  }
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_puts(c, propio.get(), nombre.c_str(), objeto);
    // The copy holding the new entry replaces the category in recursos.
    pdf_dict_puts(c, recursos, tipo, propio.get());
  });
  return nombre;
}

mupdf::Obj agregar_flujo(pdf_document* documento, std::string_view datos, pdf_obj* diccionario) {
  mupdf::Buffer bytes(mupdf::llamar([&](fz_context* c) {
    return fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(datos.data()),
                                          datos.size());
  }));
  return mupdf::Obj(mupdf::llamar(
      [&](fz_context* c) { return pdf_add_stream(c, documento, bytes.get(), diccionario, 0); }));
}

Res<void> agregar_contenido(pdf_document* documento, pdf_obj* pagina, std::uint32_t indice,
                            std::string_view operadores) {
  const auto cierre = contenido_abierto::de_pagina(pagina, indice);
  if (!cierre) return fallo(cierre.error());
  std::string antes;
  for (int i = 0; i < cierre->antes; ++i) antes += "q\n";
  const mupdf::Obj antes_q = agregar_flujo(documento, antes);
  const mupdf::Obj despues_q = agregar_flujo(documento, fmt::format("{}\n{}", cierre->despues, operadores));
  const mupdf::Obj enmendado =
      cierre->enmendado ? agregar_comprimido(documento, *cierre->enmendado) : mupdf::Obj();
  // /Contents becomes an array: the q stream, then either the mended content or the page's old
  // parts (nulls skipped, a single stream wrapped), then the closing stream. When there is mended
  // content, the old parts are left out, and a /Contents of any other kind contributes nothing.
  mupdf::Obj lista(mupdf::llamar([&](fz_context* c) { return pdf_new_array(c, documento, 3); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_array_push(c, lista.get(), antes_q.get());
    pdf_obj* viejo = pdf_dict_get(c, pagina, PDF_NAME(Contents));
    if (enmendado) {
      pdf_array_push(c, lista.get(), enmendado.get());
    } else if (pdf_is_array(c, viejo)) {
      const int n = pdf_array_len(c, viejo);
      for (int i = 0; i < n; ++i) {
        pdf_obj* parte = pdf_array_get(c, viejo, i);
        if (!pdf_is_null(c, parte)) pdf_array_push(c, lista.get(), parte);
      }
    } else if (pdf_is_stream(c, viejo)) {
      pdf_array_push(c, lista.get(), viejo);
    }
    pdf_array_push(c, lista.get(), despues_q.get());
    pdf_dict_put(c, pagina, PDF_NAME(Contents), lista.get());
  });
  return {};
}

}  // namespace qel_pdf_core::estampar
