// Judging each signature of a document from the bytes it was read from: the
// signed ranges, the revisions appended after them, the CMS, its time stamp,
// the PAdES level and the platform's trust.
#include <algorithm>
#include <array>

#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/tsa.hpp"
#include "qel_pdf_firma/verificar.hpp"
#include "revisiones.hpp"

namespace qel_pdf_firma::verificar {

namespace {

using qel_pdf_core::types::CantidadesDss;
using qel_pdf_core::types::FirmaCruda;

bool solo_blancos(Vista v) { return std::all_of(v.begin(), v.end(), blanco); }

struct Revision {
  std::size_t inicio, fin;
};

// The revisions after `fin`: each piece up to and including a "%%EOF" that
// holds something besides whitespace, and what follows the last marker.
std::vector<Revision> revisiones(Vista f, std::size_t fin) {
  static constexpr std::string_view kEof = "%%EOF";
  std::vector<Revision> salida;
  std::size_t inicio = fin;
  const std::string_view texto = como_texto(f);
  while (f.size() - inicio >= kEof.size()) {
    const std::size_t marca = texto.find(kEof, inicio);
    if (marca == std::string_view::npos) break;
    const std::size_t final = marca + kEof.size();
    if (!solo_blancos(f.subspan(inicio, final - inicio))) salida.push_back({inicio, final});
    inicio = final;
  }
  if (inicio < f.size() && !solo_blancos(f.subspan(inicio))) salida.push_back({inicio, f.size()});
  return salida;
}

bool todos_en(const std::vector<std::string_view>& nombres, std::span<const std::string_view> lista) {
  return std::all_of(nombres.begin(), nombres.end(), [&](std::string_view n) {
    return std::find(lista.begin(), lista.end(), n) != lista.end();
  });
}

constexpr std::array<std::string_view, 15> kDeAlmacen = {
    "DSS", "VRI", "Type", "Certs",  "OCSPs",  "CRLs",        "Cert",       "OCSP",
    "CRL", "TU",  "TS",   "Length", "Filter", "FlateDecode", "DecodeParms"};
constexpr std::array<std::string_view, 16> kDeXref = {
    "W",     "ID",     "Type",   "XRef",    "Size",    "Prev",      "Root",        "Info",
    "Index", "Length", "Filter", "Columns", "Encrypt", "Predictor", "FlateDecode", "DecodeParms"};

// The objects inside the object streams (/Type /ObjStm) of `texto`, in file
// order; a later stream's object wins when read last. Streams that
// `datos_de_flujo` cannot read are skipped.
struct Comprimidos {
  std::vector<std::vector<std::uint8_t>> datos;
  Objetos objetos;
};

void leer_flujo_de_objetos(std::string_view texto, std::string_view cuerpo, Comprimidos& c) {
  if (!contiene(nombres(cuerpo), "ObjStm")) return;
  const auto n = entero_tras(cuerpo, "/N");
  const auto primero = entero_tras(cuerpo, "/First");
  if (!n || !primero) return;
  auto datos = datos_de_flujo(texto, cuerpo, qel_pdf_core::limites::kBytesDeFlujoDeObjetos);
  if (!datos) return;
  c.datos.push_back(std::move(*datos));
  const std::string_view d = como_texto(c.datos.back());
  if (static_cast<std::uint64_t>(*primero) > d.size()) return;
  // The header: N pairs of object number and offset from /First.
  const auto numeros = enteros(d.substr(0, static_cast<std::size_t>(*primero)));
  if (*n < 0 || numeros.size() < 2 * static_cast<std::uint64_t>(*n)) return;
  std::vector<std::pair<std::uint32_t, std::size_t>> pares;
  for (std::size_t i = 0; i < static_cast<std::size_t>(*n); ++i) {
    if (numeros[2 * i] > 0xFFFFFFFFLL) return;
    pares.emplace_back(static_cast<std::uint32_t>(numeros[2 * i]),
                       static_cast<std::size_t>(numeros[2 * i + 1]));
  }
  for (std::size_t i = 0; i < pares.size(); ++i) {
    const std::size_t desde = static_cast<std::size_t>(*primero) + pares[i].second;
    const std::size_t hasta =
        i + 1 < pares.size() ? static_cast<std::size_t>(*primero) + pares[i + 1].second : d.size();
    if (desde > hasta || hasta > d.size()) return;
    c.objetos.emplace_back(pares[i].first, d.substr(desde, hasta - desde));
  }
}

Comprimidos comprimidos(std::string_view texto, const Objetos& planos) {
  Comprimidos c;
  for (const auto& [num, cuerpo] : planos) leer_flujo_de_objetos(texto, cuerpo, c);
  return c;
}

std::optional<std::string_view> ultimo(const Objetos& objetos, std::uint32_t num) {
  for (auto it = objetos.rbegin(); it != objetos.rend(); ++it)
    if (it->first == num) return it->second;
  return std::nullopt;
}

// The earlier versions of the objects of one revision: in plain text before
// it, or, when there is none, inside its object streams (read once, when
// first needed).
class Anteriores {
 public:
  explicit Anteriores(std::string_view antes) : antes_(antes), planos_(objetos(antes)) {}

  std::optional<std::string_view> de(std::uint32_t num) {
    if (auto plano = ultimo(planos_, num)) return plano;
    if (!comprimidos_) comprimidos_ = comprimidos(antes_, planos_);
    return ultimo(comprimidos_->objetos, num);
  }

 private:
  std::string_view antes_;
  Objetos planos_;
  std::optional<Comprimidos> comprimidos_;
};

bool aceptado(std::string_view cuerpo, std::optional<std::string_view> anterior) {
  const auto n = nombres(cuerpo);
  const bool almacen =
      todos_en(n, kDeAlmacen) &&
      (!anterior || ((contiene(nombres(*anterior), "DSS") || contiene(nombres(*anterior), "VRI")) &&
                     todos_en(nombres(*anterior), kDeAlmacen)));
  if (almacen) return true;
  if (contiene(n, "XRef") && todos_en(n, kDeXref)) return true;
  return contiene(n, "Catalog") && anterior && sin_dss(*anterior) == sin_dss(cuerpo);
}

void contar_despues(Vista f, std::size_t fin, std::span<const std::uint64_t> finales, EstadoFirma& e) {
  const std::string_view texto = como_texto(f);
  for (const Revision& r : revisiones(f, fin)) {
    std::size_t extendido = r.fin;
    while (extendido < f.size() && blanco(f[extendido])) ++extendido;
    const bool firma = std::any_of(finales.begin(), finales.end(),
                                   [&](std::uint64_t x) { return r.inicio < x && x <= extendido; });
    if (firma) {
      ++e.firmas_despues;
      continue;
    }
    const std::string_view revision = texto.substr(r.inicio, r.fin - r.inicio);
    const Objetos propios = objetos(revision);
    if (propios.empty() || revision.find("/DSS") == std::string_view::npos) {
      ++e.otros_cambios_despues;
      continue;
    }
    // A table that points an object back at an older body inside the signed
    // bytes changes what is shown without writing anything new.
    Anteriores anteriores(texto.substr(0, r.inicio));
    const bool validacion = referencias_propias(texto, r.inicio, r.fin, propios) &&
                            std::all_of(propios.begin(), propios.end(), [&](const auto& o) {
                              return aceptado(o.second, anteriores.de(o.first));
                            });
    ++(validacion ? e.validacion_despues : e.otros_cambios_despues);
  }
}

// A time-stamp token's CMS and TSTInfo; nothing when it cannot be read.
std::optional<std::pair<cms::CmsLeido, tsa::TstInfo>> leer_sello(Vista der) {
  auto leido = tsa::leer_token(der);
  if (!leido) return std::nullopt;
  return std::move(*leido);
}

std::vector<Bytes> unidos(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
  std::vector<Bytes> todos = a;
  todos.insert(todos.end(), b.begin(), b.end());
  return todos;
}

Integridad de(Res<bool> valida) {
  if (!valida) return Integridad::Ilegible;
  return *valida ? Integridad::Intacta : Integridad::Alterada;
}

Integridad integridad_sello_documento(const std::array<Vista, 2>& tramos, Vista contenido,
                                      std::optional<std::string>& hora) {
  const auto sello = leer_sello(contenido);
  if (!sello) return Integridad::Ilegible;
  const auto& [token, tstinfo] = *sello;
  const auto resumen = resumir(tstinfo.algoritmo, tramos);
  if (!resumen) return Integridad::Ilegible;
  Integridad i = Integridad::Alterada;
  if (*resumen == tstinfo.resumen) {
    const Vista tst = *token.contenido_encapsulado;
    i = de(firma_cms_valida_tramos(token, std::span(&tst, 1)));
    if (i == Integridad::Ilegible) return i;
  }
  hora = tsa::hora(tstinfo);
  return i;
}

Integridad integridad_firma(const cms::CmsLeido& c, const std::array<Vista, 2>& tramos) {
  bool vinculo = true;
  if (c.ess && c.certificado_firmante) {
    const auto resumen = resumir(c.ess->first, *c.certificado_firmante);
    vinculo = resumen && *resumen == c.ess->second;
  }
  const bool tipo = !c.tipo_contenido || *c.tipo_contenido == oid::kDatos;
  const auto firma = firma_cms_valida_tramos(c, tramos);
  if (!firma) return Integridad::Ilegible;
  return vinculo && tipo && *firma ? Integridad::Intacta : Integridad::Alterada;
}

void sello_de_firma(const cms::CmsLeido& c, std::span<const Bytes> anclas, EstadoFirma& e) {
  if (!c.sello) return;
  e.sello_valido = false;
  const auto sello = leer_sello(*c.sello);
  if (!sello) return;
  const auto& [token, tstinfo] = *sello;
  const auto resumen = resumir(tstinfo.algoritmo, c.firma);
  if (!resumen || *resumen != tstinfo.resumen) return;
  const Vista tst = *token.contenido_encapsulado;
  const auto valida = firma_cms_valida_tramos(token, std::span(&tst, 1));
  if (!valida || !*valida) return;
  e.hora_sello = tsa::hora(tstinfo);
  if (!token.certificado_firmante) return;
  e.sello_valido = true;
  const Bytes& autoridad = *token.certificado_firmante;
  const auto reserva = unidos(token.certificados_cms, c.certificados_cms);
  e.sello_confiable = tsa::es_de_sellado(autoridad) &&
                      plataforma::evaluar_confianza(autoridad, firmante::ordenar_cadena(autoridad, reserva),
                                                    anclas, tstinfo.hora)
                              .estado == plataforma::Confianza::Estado::Confiable;
}

}  // namespace

nlohmann::ordered_json EstadoFirma::a_json() const {
  static constexpr std::array<std::string_view, 3> kIntegridad{"intacta", "alterada", "ilegible"};
  const auto opcional = [](const auto& v) -> nlohmann::ordered_json {
    if (!v) return nullptr;
    return *v;
  };
  nlohmann::ordered_json j;
  j["campo"] = campo;
  j["firmante"] = firmante ? firmante->a_json() : nlohmann::ordered_json(nullptr);
  j["nombre_declarado"] = opcional(nombre_declarado);
  j["hora_declarada"] = opcional(hora_declarada);
  j["hora_sello"] = opcional(hora_sello);
  j["sello_valido"] = opcional(sello_valido);
  j["sello_confiable"] = opcional(sello_confiable);
  j["integridad"] = kIntegridad[static_cast<std::size_t>(integridad)];
  j["cubre_todo"] = cubre_todo;
  j["firmas_despues"] = firmas_despues;
  j["validacion_despues"] = validacion_despues;
  j["otros_cambios_despues"] = otros_cambios_despues;
  j["confianza"] = confianza.a_json();
  j["nivel"] = opcional(nivel);
  j["sub_filter"] = sub_filter;
  j["pagina"] = opcional(pagina);
  j["visible"] = visible;
  j["sello_documento"] = sello_documento;
  return j;
}

EstadoFirma una(Vista f, const FirmaCruda& r, std::span<const std::uint64_t> finales,
                const CantidadesDss& dss, std::span<const Bytes> anclas) {
  EstadoFirma e;
  e.campo = r.campo;
  e.nombre_declarado = r.nombre;
  e.sub_filter = r.sub_filter;
  e.pagina = r.pagina;
  e.visible = r.visible;
  e.sello_documento = r.sello_documento;
  if (r.fecha) e.hora_declarada = fecha_pdf_a_iso(*r.fecha);

  if (r.rango.size() != 4 || r.rango[0] != 0 || r.rango[1] > r.rango[2] || r.rango[2] > f.size() ||
      r.rango[3] > f.size() - r.rango[2])
    return e;
  const std::size_t fin = static_cast<std::size_t>(r.rango[2] + r.rango[3]);
  e.cubre_todo = fin == f.size();
  const std::array<Vista, 2> tramos{
      f.subspan(0, static_cast<std::size_t>(r.rango[1])),
      f.subspan(static_cast<std::size_t>(r.rango[2]), static_cast<std::size_t>(r.rango[3]))};
  contar_despues(f, fin, finales, e);

  const auto leido = cms::leer(r.contenido);
  if (!leido) return e;
  const cms::CmsLeido& c = *leido;
  if (c.certificado_firmante) {
    if (auto info = firmante::info_certificado(*c.certificado_firmante)) e.firmante = std::move(*info);
  }

  if (r.sub_filter == "adbe.pkcs7.sha1") {
    e.integridad = Integridad::Ilegible;
  } else if (r.sello_documento) {
    e.integridad = integridad_sello_documento(tramos, r.contenido, e.hora_sello);
  } else {
    e.integridad = integridad_firma(c, tramos);
  }

  sello_de_firma(c, anclas, e);

  if (r.sub_filter == "ETSI.CAdES.detached" && c.con_ess && !c.con_hora_firma &&
      e.integridad == Integridad::Intacta) {
    if (e.sello_valido != true) {
      e.nivel = "B-B";
    } else {
      e.nivel = dss.ocsps + dss.crls != 0 ? "B-LT" : "B-T";
    }
  }

  if (c.certificado_firmante) {
    std::optional<std::int64_t> hora;
    if (e.sello_confiable == true && e.hora_sello) hora = unix_de_iso(*e.hora_sello);
    e.confianza = plataforma::evaluar_confianza(
        *c.certificado_firmante, firmante::ordenar_cadena(*c.certificado_firmante, c.certificados_cms),
        anclas, hora);
  }
  return e;
}

std::vector<EstadoFirma> verificar(Vista archivo, std::span<const FirmaCruda> firmas,
                                   const CantidadesDss& dss, std::span<const Bytes> anclas) {
  std::vector<std::uint64_t> finales;
  for (const auto& r : firmas)
    if (r.rango.size() == 4) finales.push_back(r.rango[2] + r.rango[3]);
  std::vector<EstadoFirma> estados;
  estados.reserve(firmas.size());
  for (const auto& r : firmas) estados.push_back(una(archivo, r, finales, dss, anclas));
  return estados;
}

}  // namespace qel_pdf_firma::verificar
