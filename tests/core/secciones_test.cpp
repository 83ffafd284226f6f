// Files whose cross-reference is split into many sections: the core reads
// them in one pass and must read the very objects MuPDF reads from them,
// draw them and write updates that other readers open.
#include "secciones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "comun.hpp"
#include "doc.hpp"
#include "estado.hpp"
#include "estampar.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;

// A one-page file and then its sections, written from the newest object
// listed to the oldest as `seccion` says: each call names the objects of one
// section (a number whose body is empty is listed free), and the trailer's
// /Size. The chain is linked by /Prev from the last section written.
struct Generador {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::map<int, std::int64_t> desplazamientos;
  std::int64_t prev = 0;

  void objeto(int num, const std::string& cuerpo) {
    desplazamientos[num] = static_cast<std::int64_t>(out.size());
    out += std::to_string(num) + " 0 obj\n" + cuerpo + "\nendobj\n";
  }

  static std::string entrada(std::int64_t ofs, int gen, char tipo) {
    char linea[24];
    std::snprintf(linea, sizeof linea, "%010lld %05d %c \n", static_cast<long long>(ofs), gen, tipo);
    return linea;
  }

  Generador() {
    const std::string contenido = "BT /F1 24 Tf 72 700 Td (Hola) Tj ET";
    objeto(1, "<< /Type /Catalog /Pages 2 0 R >>");
    objeto(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    objeto(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
    objeto(4, "<< /Length " + std::to_string(contenido.size()) + " >>\nstream\n" + contenido + "\nendstream");
    objeto(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    seccion({{0, 6}}, 6, {});
  }

  // Subsections as {first, count}; `libres`: numbers listed free.
  void seccion(const std::vector<std::pair<int, int>>& subsecciones, int tamano,
               const std::vector<int>& libres, const std::string& mas = "") {
    const auto aqui = static_cast<std::int64_t>(out.size());
    out += "xref\n";
    for (auto [inicio, n] : subsecciones) {
      out += std::to_string(inicio) + " " + std::to_string(n) + "\n";
      for (int k = inicio; k < inicio + n; ++k) {
        const bool libre = k == 0 || std::find(libres.begin(), libres.end(), k) != libres.end();
        out += libre ? entrada(0, k == 0 ? 65535 : 1, 'f') : entrada(desplazamientos.at(k), 0, 'n');
      }
    }
    out += "trailer\n<< /Size " + std::to_string(tamano) + " /Root 1 0 R /ID [<0102> <0304>]" +
           (prev != 0 ? " /Prev " + std::to_string(prev) : "") + mas + " >>\n";
    prev = aqui;
  }

  std::vector<std::uint8_t> cerrar() const {
    const std::string fin = out + "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
    return {fin.begin(), fin.end()};
  }
};

// `n` sections of one new object each, every one's /Size the final count.
std::vector<std::uint8_t> una_por_seccion(int n) {
  Generador g;
  for (int k = 0; k < n; ++k) g.objeto(6 + k, "<< /N " + std::to_string(k) + " >>");
  for (int k = 0; k < n; ++k) g.seccion({{6 + k, 1}}, 6 + n, {});
  return g.cerrar();
}

mupdf::Documento de_mupdf(const std::vector<std::uint8_t>& bytes) {
  mupdf::Stream flujo(
      mupdf::llamar([&](fz_context* c) { return fz_open_memory(c, bytes.data(), bytes.size()); }));
  return mupdf::Documento(
      mupdf::llamar([&](fz_context* c) { return pdf_open_document_with_stream(c, flujo.get()); }));
}

std::string texto_de(pdf_obj* o) {
  mupdf::Buffer b(mupdf::llamar([](fz_context* c) { return fz_new_buffer(c, 64); }));
  mupdf::llamar([&](fz_context* c) {
    fz_output* s = fz_new_output_with_buffer(c, b.get());
    fz_try(c) {
      pdf_print_obj(c, s, o, 1, 1);
      fz_close_output(c, s);
    }
    fz_always(c) fz_drop_output(c, s);
    fz_catch(c) fz_rethrow(c);
  });
  const auto bytes = mupdf::copiar(b.get());
  return {bytes.begin(), bytes.end()};
}

// Every object number as MuPDF reads it: its entry's type, offset and
// generation, and the object loaded.
std::vector<std::string> lectura(pdf_document* d) {
  std::vector<std::string> salida;
  const int n = mupdf::llamar([&](fz_context* c) { return pdf_xref_len(c, d); });
  salida.push_back("len " + std::to_string(n) + " trailer " + texto_de(pdf_trailer(mupdf::ctx(), d)));
  for (int i = 0; i < n; ++i) {
    std::string linea = std::to_string(i);
    try {
      const pdf_xref_entry* e = mupdf::llamar([&](fz_context* c) { return pdf_get_xref_entry(c, d, i); });
      if (e == nullptr)
        linea += " sin entrada";
      else
        linea += std::string(" ") + (e->type == 0 ? '0' : e->type) + " " + std::to_string(e->ofs) + " " +
                 std::to_string(e->gen);
      mupdf::Obj o(i == 0 ? nullptr : mupdf::llamar([&](fz_context* c) { return pdf_load_object(c, d, i); }));
      linea += " " + texto_de(o.get());
    } catch (const mupdf::Fallo& f) {
      linea += std::string(" fallo: ") + f.what();
    }
    salida.push_back(linea);
  }
  return salida;
}

TEST(Secciones, LaLecturaUnidaEsLaDeMupdf) {
  constexpr int kMuchas = limites::kSeccionesSinUnir + 44;
  struct Caso {
    const char* nombre;
    std::function<std::vector<std::uint8_t>()> hacer;
    bool unida;
  };
  const std::vector<Caso> casos = {
      {"una por sección", [] { return una_por_seccion(limites::kSeccionesSinUnir + 1); }, true},
      {"pocas secciones quedan a MuPDF", [] { return una_por_seccion(limites::kSeccionesSinUnir - 1); },
       false},
      // Objects written again in newer sections, some of them freed by a
      // newer section, numbers nothing defines, and a /Size larger than any
      // object.
      {"redefinidos, libres y huecos",
       [] {
         Generador g;
         for (int k = 0; k < 40; ++k) g.objeto(6 + k, "<< /V 1 /K " + std::to_string(k) + " >>");
         g.objeto(160, "(sola)");
         for (int s = 0; s < kMuchas; ++s) {
           const int a = 6 + (s * 7) % 40;
           const int b = 6 + (s * 11) % 40;
           if (s % 5 == 0) g.objeto(a, "<< /V " + std::to_string(s) + " >>");
           g.objeto(b, "<< /W " + std::to_string(s) + " >>");
           std::vector<int> libres;
           if (s % 13 == 0) libres.push_back(6 + (s * 3) % 40);
           if (s == 5) libres.push_back(150);
           g.seccion({{a, 1}, {b, 1}, {6 + (s * 3) % 40, 1}, {150 + (s == 5 ? 0 : 10), 1}}, 200, libres);
         }
         auto bytes = g.cerrar();
         return bytes;
       },
       true},
      // An older section whose /Prev points to a newer one: MuPDF stops
      // where it would read a section again.
      {"ciclo en /Prev",
       [] {
         Generador g;
         for (int k = 0; k < kMuchas; ++k) g.objeto(6 + k, "<< /N " + std::to_string(k) + " >>");
         std::int64_t destino = 0;
         for (int k = 0; k < kMuchas; ++k) {
           g.seccion({{6 + k, 1}}, 6 + kMuchas, {}, k == 10 ? " /Prev PPPPPPPPPP" : "");
           if (k == 20) destino = g.prev;
         }
         char cifras[16];
         std::snprintf(cifras, sizeof cifras, "%010lld", static_cast<long long>(destino));
         g.out.replace(g.out.find("PPPPPPPPPP"), 10, cifras);
         return g.cerrar();
       },
       true},
      // A section MuPDF reads only by a guess (a 19-byte entry) leaves the
      // whole file to it.
      {"entrada de 19 bytes",
       [] {
         auto bytes = una_por_seccion(kMuchas);
         std::string s(bytes.begin(), bytes.end());
         const auto p = s.rfind(" n \n");
         s.erase(p + 2, 1);
         return std::vector<std::uint8_t>(s.begin(), s.end());
       },
       false},
      // A hybrid file's /XRefStm is MuPDF's to read.
      {"referencia a un flujo",
       [] {
         Generador g;
         for (int k = 0; k < kMuchas; ++k) g.objeto(6 + k, "<< /N " + std::to_string(k) + " >>");
         for (int k = 0; k < kMuchas; ++k)
           g.seccion({{6 + k, 1}}, 6 + kMuchas, {}, k == 3 ? " /XRefStm 9" : "");
         return g.cerrar();
       },
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto bytes = caso.hacer();
    auto propia = mupdf::abrir_pdf(bytes);
    auto suya = de_mupdf(bytes);
    EXPECT_EQ(propia->num_xref_sections == 2, caso.unida) << propia->num_xref_sections;
    EXPECT_EQ(propia->startxref, suya->startxref);
    EXPECT_EQ(propia->file_size, suya->file_size);
    EXPECT_EQ(lectura(propia.get()), lectura(suya.get()));
  }
}

// 100,000 sections of one object each, which MuPDF alone takes most of a
// minute to open: the document opens and draws its page.
TEST(Secciones, CienMilSeccionesSeAbren) {
  pruebas::Carpeta tmp;
  const auto origen = tmp / "secciones.pdf";
  pruebas::escribir(origen, una_por_seccion(100000));
  const auto antes = std::chrono::steady_clock::now();
  auto d = doc::Doc::abrir(origen.string());
  ASSERT_TRUE(d) << d.error().mensaje();
  // Loose: seconds even under the sanitizers, where MuPDF alone takes minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(30));
  const auto pagina = d->dibujar(0, 1.0f);
  ASSERT_TRUE(pagina) << pagina.error().mensaje();
}

// A small red PNG for a hand signature.
std::vector<std::uint8_t> firma_png() {
  mupdf::Pixmap p(mupdf::llamar([](fz_context* c) {
    fz_pixmap* x = fz_new_pixmap(c, fz_device_rgb(c), 40, 20, nullptr, 0);
    fz_clear_pixmap_with_value(c, x, 0);
    return x;
  }));
  for (int i = 0; i < 40 * 20; ++i) p->samples[i * 3] = 255;
  mupdf::Buffer b(mupdf::llamar(
      [&](fz_context* c) { return fz_new_buffer_from_pixmap_as_png(c, p.get(), fz_default_color_params); }));
  return mupdf::copiar(b.get());
}

// A hand signature on a file of 100,000 one-object sections, opened in the
// core's way, is a file qpdf checks and mutool draws without an error.
TEST(Secciones, CienMilSeccionesSeFirmanAMano) {
  pruebas::Carpeta tmp;
  const auto origen = tmp / "secciones.pdf";
  pruebas::escribir(origen, una_por_seccion(100000));
  auto d = doc::Doc::abrir(origen.string());
  ASSERT_TRUE(d) << d.error().mensaje();
  engine::Estado estado;
  estado.docs.emplace(1, std::move(*d));
  const auto destino = tmp / "firmado.pdf";
  const auto r =
      estampar::estampar(estado, 1, {firma_png()}, {{0, 0, {60, 70, 160, 120}, 0}}, {}, destino.string());
  ASSERT_TRUE(r) << r.error().mensaje();
  const auto qpdf = pruebas::ejecutar("qpdf --check " + citar(destino.string()));
  EXPECT_EQ(qpdf.estado, 0) << qpdf.texto;
  const auto mutool =
      pruebas::ejecutar("mutool draw -o /dev/null -F ppm " + citar(destino.string()) + " 1-N");
  EXPECT_EQ(mutool.estado, 0) << mutool.texto;
  EXPECT_EQ(mutool.texto.find("error"), std::string::npos) << mutool.texto;
}

}  // namespace
