/*
 * Implements the Banco fixture: each document is written to the fixture's folder and opened in the
 * one engine it owns, and the destructor stops that engine. Signing runs the engine's prepare
 * step, digests the ranges it reports, builds a CMS with the signer, adds time stamps from the
 * peer and fills the reserved space. Verification reads the raw signatures and DSS data and checks
 * them with the peer's root as the only anchor. The other methods hand the bytes to mutool,
 * poppler, pdfsig and the NSS tools, and collect their files or output.
 */
#include "banco.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/oid.hpp"

namespace pruebas::firma {

// gtest calls this to show a Despues in failure messages.
void PrintTo(const Despues& d, std::ostream* os) {
  *os << "{firmas " << d.firmas << ", validacion " << d.validacion << ", otros " << d.otros << "}";
}

Despues despues(const qel_pdf_firma::verificar::EstadoFirma& e) {
  return {e.firmas_despues, e.validacion_despues, e.otros_cambios_despues};
}

Banco::~Banco() { motor_.terminar(); }

qel_pdf_core::types::DocId Banco::abrir(const Bytes& pdf, const std::string& clave) {
  // archivos_ is incremented first, so the first file is d1.pdf and each open gets a new file.
  const auto ruta = carpeta_ / fmt::format("d{}.pdf", ++archivos_);
  escribir(ruta, pdf);
  auto abierto = motor_.open(ruta.string());
  if (!abierto) throw std::runtime_error(abierto.error().mensaje());
  // An error from unlock counts the same as a wrong password.
  if (!clave.empty() && !motor_.unlock(abierto->id, clave).value_or(false)) throw std::runtime_error("clave");
  return abierto->id;
}

Bytes Banco::firmar(const Bytes& pdf, qel_pdf_firma::firmante::Firmante& firmante, int sellos,
                    const std::string& clave, const std::optional<std::string>& campo) {
  const auto id = abrir(pdf, clave);
  // The reserved space grows with the stamps: 12000 bytes for none, 40000 for one, 68000 for two.
  // The signer name and the signing time are fixed.
  auto preparada = motor_.preparar_firma(id, {campo, std::nullopt}, "Firmante", "D:20260101120000Z",
                                         12000 + 28000 * static_cast<std::size_t>(sellos));
  if (!preparada) throw std::runtime_error(preparada.error().mensaje());
  const auto resumen = qel_pdf_firma::verificar::resumir(qel_pdf_firma::oid::kSha256, preparada->tramos());
  auto cms = qel_pdf_firma::cms::armar(firmante, *resumen);
  if (!cms) throw std::runtime_error(cms.error().mensaje());
  for (int i = 0; i < sellos; ++i)
    if (!cms->agregar_sello(sello_del_par(carpeta_, cms->firma()))) throw std::runtime_error("sello");
  // A CMS that does not fit the reserved space, or that cannot be written, throws "hueco".
  if (!qel_pdf_core::firma_digital::completar_firma(*preparada, *cms->a_der()))
    throw std::runtime_error("hueco");
  (void)motor_.close(id);
  // The signed file is read from the prepared archive, which stays available after the document is
  // closed.
  return preparada->archivo.unido();
}

std::vector<qel_pdf_firma::verificar::EstadoFirma> Banco::verificar(const Bytes& pdf,
                                                                    const std::string& clave) {
  const auto id = abrir(pdf, clave);
  // Only the peer's root is trusted.
  const std::vector<Bytes> anclas{Par::el().der("raiz")};
  auto crudas = motor_.firmas_crudas(id);
  if (!crudas) throw std::runtime_error(crudas.error().mensaje());
  auto estados = qel_pdf_firma::verificar::verificar(pdf, *crudas, *motor_.dss_datos(id), anclas);
  (void)motor_.close(id);
  return estados;
}

Bytes Banco::revision_firmada(const Bytes& pdf, const std::string& clave) {
  const auto id = abrir(pdf, clave);
  const auto crudas = motor_.firmas_crudas(id);
  (void)motor_.close(id);
  if (!crudas || crudas->empty()) throw std::runtime_error("sin firmas");
  std::uint64_t fin = pdf.size();
  for (const auto& f : *crudas) {
    // A range [a, b, c, d] ends at c + d; the smallest end marks the earliest signed revision, so
    // ends at 5000 and 8000 give the first 5000 bytes. A range without four numbers is skipped,
    // and if every range is skipped the whole file is returned.
    if (f.rango.size() == 4) fin = std::min(fin, f.rango[2] + f.rango[3]);
  }
  return Bytes(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(fin));
}

Dibujos Banco::dibujar(const Bytes& pdf, const std::string& clave) {
  const auto ruta = carpeta_ / "dibujo.pdf";
  escribir(ruta, pdf);
  const auto m = carpeta_ / "m.ppm";
  const auto p = carpeta_ / "p";
  // Outputs from a previous call are removed first, so a tool that writes nothing yields an empty
  // entry rather than a stale one; tool errors are discarded and their exit statuses ignored.
  std::filesystem::remove(m);
  std::filesystem::remove(carpeta_ / "p.ppm");
  ejecutar(fmt::format("mutool draw -q -r 40 -p {} -o {} {} 1 2>/dev/null", citar(clave), citar(m.string()),
                       citar(ruta.string())));
  ejecutar(fmt::format("pdftoppm -r 40 -f 1 -l 1 -singlefile -upw {} {} {} 2>/dev/null", citar(clave),
                       citar(ruta.string()), citar(p.string())));
  const auto impreso = carpeta_ / "impreso.pdf";
  const auto i = carpeta_ / "i";
  const auto t = carpeta_ / "t.txt";
  for (const auto& r : {impreso, carpeta_ / "i.ppm", t}) std::filesystem::remove(r);
  ejecutar(fmt::format("pdftocairo -pdf -f 1 -l 1 -upw {} {} {} 2>/dev/null", citar(clave),
                       citar(ruta.string()), citar(impreso.string())));
  // The printed copy is drawn only if pdftocairo produced it.
  if (std::filesystem::exists(impreso))
    ejecutar(fmt::format("pdftoppm -r 40 -singlefile {} {} 2>/dev/null", citar(impreso.string()),
                         citar(i.string())));
  ejecutar(fmt::format("mutool draw -q -F txt -p {} -o {} {} 1 2>/dev/null", citar(clave), citar(t.string()),
                       citar(ruta.string())));
  const auto leido = [](const std::filesystem::path& r) {
    return std::filesystem::exists(r) ? leer(r) : Bytes{};
  };
  return {leido(m), leido(carpeta_ / "p.ppm"), leido(carpeta_ / "i.ppm"), leido(t)};
}

std::string Banco::base_nss() {
  const auto base = carpeta_ / "nss";
  std::filesystem::create_directories(base);
  const std::string pki = Par::el().pki("").string();
  // The bundle is protected with the password "clave", which pk12util below must use.
  openssl(carpeta_, "pkcs12 -export -name firmante -inkey " + citar(pki + "/firmante.key") + " -in " +
                        citar(pki + "/firmante.crt") + " -certfile " + citar(pki + "/cadena.pem") +
                        " -passout pass:clave -out nss.p12");
  // The empty database must exist before pk12util can import into it.
  for (const std::string& orden : {"certutil -N --empty-password -d sql:" + citar(base.string()),
                                   "pk12util -i " + citar((carpeta_ / "nss.p12").string()) +
                                       " -W clave -d sql:" + citar(base.string())}) {
    const auto s = ejecutar(orden);
    if (s.estado != 0) throw std::runtime_error(orden + "\n" + s.texto);
  }
  // The sql: prefix is part of the value that con_pdfsig passes to pdfsig's -nssdir option.
  return "sql:" + base.string();
}

// pdfsig 22.12 writes adbe.pkcs7.detached only ("-etsi is not supported yet
// with -add-signature").
Bytes Banco::con_pdfsig(const Bytes& pdf, const std::string& base) {
  escribir(carpeta_ / "entrada.pdf", pdf);
  const auto salida = carpeta_ / "salida.pdf";
  // Removing the old output makes a run that writes nothing fail when the result is read.
  std::filesystem::remove(salida);
  const std::string orden = fmt::format("pdfsig -add-signature -nssdir {} -nick firmante {} {}", citar(base),
                                        citar((carpeta_ / "entrada.pdf").string()), citar(salida.string()));
  const auto s = ejecutar(orden);
  if (s.estado != 0) throw std::runtime_error(orden + "\n" + s.texto);
  return leer(salida);
}

std::string Banco::pdfsig(const Bytes& pdf) {
  const auto ruta = carpeta_ / "pdfsig.pdf";
  escribir(ruta, pdf);
  // The exit status is ignored, so the report is returned even when pdfsig finds problems.
  return ejecutar("pdfsig -nocert " + ruta.string()).texto;
}

}  // namespace pruebas::firma
