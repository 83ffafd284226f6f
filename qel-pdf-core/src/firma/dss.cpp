/*
 * Writes a document security store into a signed file as an incremental update, and reads one back
 * while checking its shape. Writing opens a fresh copy of the bytes and copies the existing /DSS
 * dictionary or starts a new one. It appends each certificate, OCSP response and CRL as a new
 * stream to copies of the store's arrays, adds the dictionary as a new object, and points the
 * catalog's /DSS at it before saving as an update. Reading walks /Root /DSS with a one-shot
 * Lectura, which gathers items from the top-level arrays and from every /VRI entry into the same
 * three lists. Lectura clears bien_formado when it meets anything outside the expected keys, types
 * or size caps.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "contenido.hpp"
#include "escribir/copia.hpp"
#include "firma/digital.hpp"
#include "firma/valores.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

// The store to write: a shallow copy of the one there, so that entries other
// software put in it (a /VRI) go along unchanged, or a new one.
mupdf::Obj almacen(pdf_document* d) {
  pdf_obj* raiz = objetos::catalogo_de(d);
  pdf_obj* viejo = mupdf::llamar([&](fz_context* c) { return pdf_dict_gets(c, raiz, "DSS"); });
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, viejo); }))
    return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_copy_dict(c, viejo); }));
  return objeto_de_texto(d, "<< /Type /DSS >>");
}

// The items are stored as they come, even when one is there already: the
// signing sequence has removed its own duplicates, and what an earlier store
// holds is not ours to judge.
void agregar_lista(pdf_document* d, pdf_obj* dss, const char* clave, const std::vector<Datos>& items) {
  // Nothing to add leaves the key as it was, even when it is absent, so a store never gains an
  // empty array.
  if (items.empty()) return;
  mupdf::Obj lista(mupdf::llamar([&](fz_context* c) {
    pdf_obj* viejo = pdf_dict_gets(c, dss, clave);
    // The old array is copied, not extended in place, so the earlier revision's array is
    // untouched; the size given to a new array is only its starting capacity.
    return pdf_is_array(c, viejo) ? pdf_copy_array(c, viejo)
                                  : pdf_new_array(c, d, static_cast<int>(items.size()));
  }));
  for (const Datos& item : items) {
    // Each item becomes a stream object of its own, appended in the order given.
    const mupdf::Obj flujo =
        estampar::agregar_flujo(d, std::string_view(reinterpret_cast<const char*>(item.data()), item.size()));
    mupdf::llamar([&](fz_context* c) { pdf_array_push(c, lista.get(), flujo.get()); });
  }
  mupdf::llamar([&](fz_context* c) { pdf_dict_puts(c, dss, clave, lista.get()); });
}

// Reading a store item by item, within the caps, noting whatever is not
// exactly a store.
class Lectura {
 public:
  // Single use: a_ is moved out on return, so each Lectura reads one store. With no store the
  // lists are empty and bien_formado stays true; an object that is not a dictionary gives empty
  // lists marked not well formed.
  AlmacenLeido hacer(pdf_obj* dss) {
    if (dss == nullptr) return std::move(a_);
    if (!valores::es_dict(dss)) {
      mal();
      return std::move(a_);
    }
    // Any key other than Type, Certs, OCSPs, CRLs and VRI marks the store, but the remaining keys
    // are still read.
    for (const auto& [clave, valor] : entradas(dss)) {
      if (clave == "Type") {
        if (!valores::nombre_es(dss, "Type", "DSS")) mal();
      } else if (clave == "Certs") {
        items(valor, a_.datos.certificados);
      } else if (clave == "OCSPs") {
        items(valor, a_.datos.ocsps);
      } else if (clave == "CRLs") {
        items(valor, a_.datos.crls);
      } else if (clave == "VRI") {
        vri(valor);
      } else {
        mal();
      }
    }
    return std::move(a_);
  }

 private:
  void mal() { a_.bien_formado = false; }

  // Values come back as stored, possibly as references; each caller resolves them.
  static std::vector<std::pair<std::string, pdf_obj*>> entradas(pdf_obj* dict) {
    std::vector<std::pair<std::string, pdf_obj*>> salida;
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, dict); });
    for (int i = 0; i < n; ++i) {
      salida.emplace_back(
          mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, dict, i)); }),
          mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, dict, i); }));
    }
    return salida;
  }

  // /VRI keys are the hexadecimal digest of a signature (SHA-1, or SHA-256).
  static bool nombre_de_resumen(const std::string& clave) {
    // A 40-character key of hex digits in either case passes; 39 characters, or a G among 40,
    // fails.
    return (clave.size() == 40 || clave.size() == 64) && std::all_of(clave.begin(), clave.end(), [](char c) {
             return std::isxdigit(static_cast<unsigned char>(c));
           });
  }

  void vri(pdf_obj* valor) {
    pdf_obj* dict = valores::resolver(valor);
    if (!valores::es_dict(dict)) {
      mal();
      return;
    }
    for (const auto& [clave, entrada] : entradas(dict)) {
      pdf_obj* e = valores::resolver(entrada);
      // Some signers type the dictionary of entries too.
      if (clave == "Type" && valores::nombre_es(dict, "Type", "VRI")) continue;
      if (!nombre_de_resumen(clave) || !valores::es_dict(e)) {
        mal();
        continue;
      }
      for (const auto& [k, v] : entradas(e)) {
        if (k == "Type") {
          if (!valores::nombre_es(e, "Type", "VRI")) mal();
        } else if (k == "Cert") {
          // Items under a VRI entry land in the same lists as the top-level arrays, and item keeps
          // each distinct one only once.
          items(v, a_.datos.certificados);
        } else if (k == "OCSP") {
          items(v, a_.datos.ocsps);
        } else if (k == "CRL") {
          items(v, a_.datos.crls);
        } else if (k == "TS") {
          // A timestamp is checked and counted against the total cap like any other item, but it
          // is not returned.
          std::vector<Datos> sello;
          item(v, sello);
        } else if (k != "TU" || !mupdf::llamar([&](fz_context* c) { return pdf_is_string(c, v); })) {
          mal();
        }
      }
    }
  }

  void items(pdf_obj* valor, std::vector<Datos>& destino) {
    pdf_obj* lista = valores::resolver(valor);
    if (!mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, lista); })) {
      mal();
      return;
    }
    for (pdf_obj* e : valores::elementos(lista)) item(e, destino);
  }

  // One stream holding one DER element, decoded within the caps.
  void item(pdf_obj* ref, std::vector<Datos>& destino) {
    if (!mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, ref); })) {
      mal();
      return;
    }
    Datos datos;
    try {
      mupdf::Stream flujo(mupdf::llamar([&](fz_context* c) { return pdf_open_stream(c, ref); }));
      // Reading in 64 KiB chunks lets the caps be checked before each append, so a stream that
      // decodes to too much stops early instead of growing datos.
      std::vector<std::uint8_t> trozo(64 * 1024);
      while (true) {
        const std::size_t n =
            mupdf::llamar([&](fz_context* c) { return fz_read(c, flujo.get(), trozo.data(), trozo.size()); });
        if (n == 0) break;
        // Both caps are checked before the bytes are added. An item that would pass either cap is
        // dropped whole, but its chunks already counted stay in total_, so later items have less
        // room.
        if (datos.size() + n > limites::kBytesDeItemDss || total_ + n > limites::kBytesDeDss) {
          mal();
          return;
        }
        total_ += n;
        datos.insert(datos.end(), trozo.begin(), trozo.begin() + static_cast<std::ptrdiff_t>(n));
      }
    } catch (const mupdf::Fallo&) {
      mal();
      return;
    }
    // 0x30 is the DER tag of a SEQUENCE, and the length must match exactly: for 30 03 02 01 05
    // largo_ber gives 5, the size, while one trailing byte makes 5 against 6.
    if (datos.empty() || datos[0] != 0x30 || largo_ber(datos) != datos.size()) {
      mal();
      return;
    }
    // An item already gathered byte for byte is not added again, so a certificate in /Certs and in
    // a VRI's /Cert appears once; its bytes still counted toward total_.
    if (std::find(destino.begin(), destino.end(), datos) == destino.end())
      destino.push_back(std::move(datos));
  }

  AlmacenLeido a_;
  // Decoded bytes of every item read so far, held against limites::kBytesDeDss.
  std::size_t total_ = 0;
};

}  // namespace

Res<types::Incremental> agregar_dss(const types::Bytes& pdf, const std::optional<std::string>& contrasena,
                                    const std::vector<Datos>& certificados, const std::vector<Datos>& ocsps,
                                    const std::vector<Datos>& crls) {
  // The store goes into a document opened afresh for update from the bytes, not into the open
  // document; a failure to open is returned as it is.
  auto fresco = escribir::abrir({pdf, contrasena, false}, std::nullopt, escribir::Para::Actualizar);
  if (!fresco) return fallo(fresco.error());
  try {
    pdf_document* d = fresco->pdf();
    const mupdf::Obj dss = almacen(d);
    agregar_lista(d, dss.get(), "Certs", certificados);
    agregar_lista(d, dss.get(), "OCSPs", ocsps);
    agregar_lista(d, dss.get(), "CRLs", crls);
    // The store becomes a new indirect object and the catalog's /DSS is pointed at it, so the
    // earlier object is left as it was.
    const mupdf::Obj referencia(
        mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, d, dss.get()); }));
    objetos::poner(objetos::catalogo_de(d), "DSS", referencia.get());
    // The signed file as it was, every page where it was.
    const verificar::Esperado esperado{contrasena, verificar::paginas(d), {}, {}};
    return escribir::guardar(*fresco, {escribir::Modo::Actualizacion}, esperado);
  } catch (const mupdf::Fallo& f) {
    // MuPDF failures become the request's error instead of leaving this function.
    return fallo(mupdf::error_de(f));
  }
}

AlmacenLeido leer_almacen(pdf_document* documento) {
  // A missing /Root or /DSS, or a failing lookup, gives null, which reads as no store.
  pdf_obj* dss =
      mupdf::o_bien([&](fz_context* c) { return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/DSS"); },
                    static_cast<pdf_obj*>(nullptr));
  try {
    return Lectura().hacer(valores::resolver(dss));
  } catch (const mupdf::Fallo&) {
    // A failure while reading gives empty lists marked not well formed, so the function never lets
    // mupdf::Fallo through.
    return {{}, false};
  }
}

}  // namespace qel_pdf_core::firma_digital

namespace qel_pdf_core::engine {

Res<std::vector<std::uint8_t>> Engine::agregar_dss(std::vector<std::uint8_t> pdf,
                                                   std::optional<std::string> contrasena,
                                                   std::vector<std::vector<std::uint8_t>> certificados,
                                                   std::vector<std::vector<std::uint8_t>> ocsps,
                                                   std::vector<std::vector<std::uint8_t>> crls) const {
  // The inputs are moved into the task, which runs on the engine thread and does not use its
  // Estado.
  return ejecutar<std::vector<std::uint8_t>>(
      [pdf = std::move(pdf), contrasena = std::move(contrasena), certificados = std::move(certificados),
       ocsps = std::move(ocsps), crls = std::move(crls)](Estado&) mutable -> Res<std::vector<std::uint8_t>> {
        auto con =
            firma_digital::agregar_dss(std::make_shared<const std::vector<std::uint8_t>>(std::move(pdf)),
                                       contrasena, certificados, ocsps, crls);
        if (!con) return fallo(con.error());
        return con->unido();
      });
}

Res<types::DatosDss> Engine::dss_datos(types::DocId id) const {
  return en_documento(id, [](doc::Doc& d) -> Res<types::DatosDss> {
    if (d.bloqueado()) return fallo(EngineError::Tipo::Locked);
    // Only the decoded items are returned; bien_formado is dropped here.
    return firma_digital::leer_almacen(d.pdf()).datos;
  });
}

}  // namespace qel_pdf_core::engine
