// Judging each signature of a document from the bytes it was read from: the
// signed ranges, what the revisions after them changed (as the engine read
// them), the rules the signature sets for those changes, the CMS, its time
// stamp, the revocation data at hand, the PAdES level and the platform's
// trust.
#include <algorithm>
#include <array>
#include <tuple>

#include "certificado_crudo.hpp"
#include "qel_pdf_firma/ltv.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/pades.hpp"
#include "qel_pdf_firma/tsa.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_firma::verificar {

namespace {

using qel_pdf_core::types::BloqueoCampos;
using qel_pdf_core::types::DatosDss;
using qel_pdf_core::types::FirmaCruda;
using qel_pdf_core::types::RevisionPosterior;

void contar(const std::vector<RevisionPosterior>& despues, EstadoFirma& e) {
  for (const RevisionPosterior& r : despues) {
    if (r.firma || r.firma_en_campo || r.sello) ++e.firmas_despues;
    if (r.validacion) ++e.validacion_despues;
    if (r.formulario || r.anotaciones || r.otros) ++e.otros_cambios_despues;
    if (r.dibuja) ++e.firmas_visibles_despues;
    if (r.cubre) e.cubierto_despues = true;
    if (r.contenido) e.contenido_cambiado = true;
    e.paginas_cambiadas.insert(e.paginas_cambiadas.end(), r.paginas.begin(), r.paginas.end());
    if (r.otros) continue;
    if (r.anotaciones && !r.formulario) ++e.anotaciones_despues;
    if (r.formulario && !r.anotaciones) ++e.formularios_despues;
  }
  std::sort(e.paginas_cambiadas.begin(), e.paginas_cambiadas.end());
  e.paginas_cambiadas.erase(std::unique(e.paginas_cambiadas.begin(), e.paginas_cambiadas.end()),
                            e.paginas_cambiadas.end());
}

bool blanco(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }

// Bytes after the signed ones that the analysis of the later revisions
// listed in no revision it read are still bytes nobody signed: they count as
// another change, so that nothing unexplained shows as valid. A revision it
// read and found unchanging explains its bytes.
void sin_explicar(Vista f, std::size_t fin, EstadoFirma& e) {
  if (e.firmas_despues + e.validacion_despues + e.otros_cambios_despues > 0 || e.cambios_sin_comprobar)
    return;
  const Vista resto = f.subspan(fin);
  if (!std::all_of(resto.begin(), resto.end(), blanco)) e.otros_cambios_despues = 1;
}

// What a certification allows after it: P=1 validation data and document
// time stamps; P=2 also filling the form and signing fields that were there;
// P=3 also annotations. Nothing else, and no signature in a new field.
bool permitido(std::uint8_t p, const RevisionPosterior& r) {
  if (r.otros || r.firma) return false;
  if (p < 2 && (r.formulario || r.firma_en_campo)) return false;
  return p >= 3 || !r.anotaciones;
}

// A lock names fields by their full names; a field below a locked one is
// locked with it.
bool nombrado(const std::vector<std::string>& nombres, const std::string& campo) {
  return std::any_of(nombres.begin(), nombres.end(), [&](const std::string& n) {
    return campo == n || (campo.size() > n.size() && campo.starts_with(n) && campo[n.size()] == '.');
  });
}

bool bloqueado(const BloqueoCampos& b, const std::string& campo) {
  switch (b.accion) {
    case BloqueoCampos::Accion::Incluidos:
      return nombrado(b.campos, campo);
    case BloqueoCampos::Accion::Excluidos:
      return !nombrado(b.campos, campo);
    default:
      return true;
  }
}

std::optional<Incumplimiento> incumplida(const FirmaCruda& f) {
  if (f.certificacion) {
    for (const RevisionPosterior& r : f.despues)
      if (!permitido(*f.certificacion, r)) return Incumplimiento{Incumplimiento::Regla::Certificacion, {}};
  }
  if (!f.bloqueo) return std::nullopt;
  Incumplimiento i{Incumplimiento::Regla::Bloqueo, {}};
  for (const RevisionPosterior& r : f.despues) {
    for (const std::string& campo : r.campos)
      if (bloqueado(*f.bloqueo, campo) && !nombrado(i.campos, campo)) i.campos.push_back(campo);
  }
  if (i.campos.empty()) return std::nullopt;
  return i;
}

// How a signature is verified, by its sub-filter: a detached CMS, a document
// time stamp, or not at all.
enum class Tipo : std::uint8_t { Cms, Sello, NoSoportada };

Tipo tipo_de(const FirmaCruda& r) {
  if (r.sub_filter == "ETSI.RFC3161") return Tipo::Sello;
  // A time stamp dictionary that names a signature's sub-filter is neither.
  if (r.sello_documento) return Tipo::NoSoportada;
  if (r.sub_filter == "adbe.pkcs7.detached" || r.sub_filter == "ETSI.CAdES.detached") return Tipo::Cms;
  return Tipo::NoSoportada;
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

// The issuer and serial the signing certificate attribute names, when it
// names them, are the signer certificate's.
bool emisor_y_serie(const cms::CmsLeido& c) {
  if (!c.ess_emisor_serie || !c.certificado_firmante) return true;
  const auto cert = crudo::certificado(*c.certificado_firmante);
  const auto& [emisor, serie] = *c.ess_emisor_serie;
  return cert && crudo::nombres_iguales(cert->emisor, emisor) &&
         std::equal(serie.begin(), serie.end(), cert->serie_octetos.begin(), cert->serie_octetos.end());
}

// RFC 6211: the algorithms the signed attributes protect are those the
// SignerInfo names, or the signature is not what was signed.
bool algoritmos_protegidos(const cms::CmsLeido& c) {
  if (!c.proteccion) return true;
  return c.proteccion->resumen == c.algoritmo_resumen &&
         (!c.proteccion->firma || *c.proteccion->firma == c.algoritmo_firma);
}

Integridad integridad_firma(const cms::CmsLeido& c, const std::array<Vista, 2>& tramos) {
  bool vinculo = emisor_y_serie(c) && algoritmos_protegidos(c);
  if (c.ess && c.certificado_firmante) {
    const auto resumen = resumir(c.ess->first, *c.certificado_firmante);
    vinculo = vinculo && resumen && *resumen == c.ess->second;
  }
  const bool tipo = !c.tipo_contenido || *c.tipo_contenido == oid::kDatos;
  const auto firma = firma_cms_valida_tramos(c, tramos);
  if (!firma) return Integridad::Ilegible;
  return vinculo && tipo && *firma ? Integridad::Intacta : Integridad::Alterada;
}

// One time-stamp token of the signature checked against its signature
// value: its time, whether it names the authority that made it and whether
// that authority is a trusted time-stamping one; nothing when it is not a
// token for this signature or its own signature does not hold.
struct SelloComprobado {
  Vista token;
  std::string hora;
  std::int64_t segundos = 0;
  bool con_autoridad = false;
  bool confiable = false;
};

std::optional<SelloComprobado> comprobar_sello(const cms::CmsLeido& c, Vista der,
                                               const plataforma::Confianzas& confianzas) {
  const auto sello = leer_sello(der);
  if (!sello) return std::nullopt;
  const auto& [token, tstinfo] = *sello;
  const auto resumen = resumir(tstinfo.algoritmo, c.firma);
  if (!resumen || *resumen != tstinfo.resumen) return std::nullopt;
  const Vista tst = *token.contenido_encapsulado;
  const auto valida = firma_cms_valida_tramos(token, std::span(&tst, 1));
  if (!valida || !*valida) return std::nullopt;
  SelloComprobado s{der, tsa::hora(tstinfo), tstinfo.hora, token.certificado_firmante.has_value(), false};
  if (!token.certificado_firmante) return s;
  const Bytes& autoridad = *token.certificado_firmante;
  const auto reserva = unidos(token.certificados_cms, c.certificados_cms);
  s.confiable =
      tsa::es_de_sellado(autoridad) &&
      confianzas.evaluar(autoridad, firmante::ordenar_cadena(autoridad, reserva), tstinfo.hora).estado ==
          plataforma::Confianza::Estado::Confiable;
  return s;
}

// The signature's time stamps, each checked: the earliest valid one that a
// trusted authority made gives the time, or else the earliest valid one. A
// token anyone may add (the unsigned attributes are not signed) neither
// hides a trusted one nor takes its place. The token chosen, if any.
std::optional<Vista> sello_de_firma(const cms::CmsLeido& c, const plataforma::Confianzas& confianzas,
                                    EstadoFirma& e) {
  if (c.sellos.empty()) return std::nullopt;
  e.sello_valido = false;
  std::optional<SelloComprobado> elegido;
  for (const Bytes& der : c.sellos) {
    auto s = comprobar_sello(c, der, confianzas);
    if (!s) continue;
    const auto clave = [](const SelloComprobado& x) {
      return std::tuple(!x.con_autoridad, !x.confiable, x.segundos);
    };
    if (!elegido || clave(*s) < clave(*elegido)) elegido = std::move(s);
  }
  if (!elegido) return std::nullopt;
  e.hora_sello = elegido->hora;
  // A valid token that does not name its authority vouches for no one.
  if (!elegido->con_autoridad) return std::nullopt;
  e.sello_valido = true;
  e.sello_confiable = elegido->confiable;
  return elegido->token;
}

// The signer's chain as far as the signature and the store give it, from the
// signer's issuer upward.
std::vector<Bytes> cadena_de(const cms::CmsLeido& c, const DatosDss& dss) {
  return firmante::ordenar_cadena(*c.certificado_firmante, unidos(c.certificados_cms, dss.certificados));
}

// The first certificate of the chain below its anchor that the revocation
// data at hand (the store's and the signature's own) show revoked at or
// before `hora`.
std::optional<std::string> revocado(Vista hoja, const std::vector<Bytes>& cadena, const ltv::Almacen& almacen,
                                    const cms::CmsLeido& c, std::int64_t hora) {
  std::vector<Vista> todos{hoja};
  todos.insert(todos.end(), cadena.begin(), cadena.end());
  for (std::size_t k = 0; k + 1 < todos.size() && !ltv::autoemitido(todos[k]); ++k) {
    const auto consulta =
        ltv::consultar(almacen, todos[k], todos[k + 1], c.ocsps_archivados, c.crls_archivados);
    if (!consulta.revocado_en || *consulta.revocado_en > hora) continue;
    auto info = firmante::info_certificado(todos[k]);
    return info ? info->nombre : std::string("?");
  }
  return std::nullopt;
}

// The instant the signature counts as made: its time stamp's, when a trusted
// one vouches for it; otherwise now, since the time the signer claims proves
// nothing.
std::int64_t hora_de_firma(const EstadoFirma& e) {
  const bool sellada = e.sello_documento ? e.integridad == Integridad::Intacta : e.sello_confiable == true;
  if (sellada && e.hora_sello) {
    if (auto t = unix_de_iso(*e.hora_sello)) return *t;
  }
  return ltv::ahora();
}

EstadoFirma inicio(const FirmaCruda& r) {
  EstadoFirma e;
  e.campo = r.campo;
  e.nombre_declarado = r.nombre;
  e.sub_filter = r.sub_filter;
  e.pagina = r.pagina;
  e.visible = r.visible;
  e.sello_documento = r.sello_documento || r.sub_filter == "ETSI.RFC3161";
  e.certificacion = r.certificacion;
  if (r.fecha) e.hora_declarada = fecha_pdf_a_iso(*r.fecha);
  return e;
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
  j["certificacion"] = opcional(certificacion);
  if (incumplida) {
    nlohmann::ordered_json i;
    i["regla"] = incumplida->regla == Incumplimiento::Regla::Certificacion ? "certificacion" : "bloqueo";
    i["campos"] = incumplida->campos;
    j["incumplida"] = i;
  } else {
    j["incumplida"] = nullptr;
  }
  j["revocado"] = opcional(revocado);
  j["uso_indebido"] = opcional(uso_indebido);
  j["no_soportada"] = no_soportada;
  j["varios_firmantes"] = varios_firmantes;
  j["cambios_sin_comprobar"] = cambios_sin_comprobar;
  j["firmas_visibles_despues"] = firmas_visibles_despues;
  j["contenido_cambiado"] = contenido_cambiado;
  j["paginas_cambiadas"] = paginas_cambiadas;
  j["cubierto_despues"] = cubierto_despues;
  j["anotaciones_despues"] = anotaciones_despues;
  j["formularios_despues"] = formularios_despues;
  return j;
}

EstadoFirma una(Vista f, const FirmaCruda& r, const DatosDss& dss, std::span<const Bytes> anclas) {
  return una(f, r, dss, anclas, plataforma::Confianzas(anclas));
}

namespace {

EstadoFirma una(Vista f, const FirmaCruda& r, const DatosDss& dss, std::span<const Bytes> anclas,
                const plataforma::Confianzas& confianzas, const ltv::Almacen& almacen) {
  EstadoFirma e = inicio(r);
  if (r.rango.size() != 4 || r.rango[0] != 0 || r.rango[1] > r.rango[2] || r.rango[2] > f.size() ||
      r.rango[3] > f.size() - r.rango[2])
    return e;
  const std::size_t fin = static_cast<std::size_t>(r.rango[2] + r.rango[3]);
  e.cubre_todo = fin == f.size();
  const std::array<Vista, 2> tramos{
      f.subspan(0, static_cast<std::size_t>(r.rango[1])),
      f.subspan(static_cast<std::size_t>(r.rango[2]), static_cast<std::size_t>(r.rango[3]))};
  contar(r.despues, e);
  e.cambios_sin_comprobar = !r.revisiones_legibles;
  if (r.despues.empty()) sin_explicar(f, fin, e);
  e.incumplida = incumplida(r);

  Tipo tipo = tipo_de(r);
  const auto leido = cms::leer(r.contenido);
  std::optional<Vista> sello_elegido;
  // Which of several signers the field stands for cannot be told.
  if (leido && leido->firmantes > 1) {
    tipo = Tipo::NoSoportada;
    e.varios_firmantes = true;
  }
  e.no_soportada = tipo == Tipo::NoSoportada;
  if (!leido) return e;
  const cms::CmsLeido& c = *leido;
  if (c.certificado_firmante) {
    if (auto info = firmante::info_certificado(*c.certificado_firmante)) e.firmante = std::move(*info);
  }

  if (tipo == Tipo::Sello) {
    e.integridad = integridad_sello_documento(tramos, r.contenido, e.hora_sello);
  } else if (tipo == Tipo::Cms) {
    e.integridad = integridad_firma(c, tramos);
    sello_elegido = sello_de_firma(c, confianzas, e);
    if (c.certificado_firmante) e.uso_indebido = firmante::uso_indebido(*c.certificado_firmante);
  }

  if (!c.certificado_firmante) return e;
  const Bytes& certificado = *c.certificado_firmante;
  const auto cadena = cadena_de(c, dss);
  if (tipo == Tipo::Cms && r.sub_filter == "ETSI.CAdES.detached" && c.con_ess && !c.con_hora_firma &&
      e.integridad == Integridad::Intacta) {
    std::optional<pades::Cadena> sello;
    std::vector<Bytes> emisores_sello;
    const auto token = e.sello_valido == true && sello_elegido ? leer_sello(*sello_elegido) : std::nullopt;
    if (token && token->first.certificado_firmante) {
      const Bytes& autoridad = *token->first.certificado_firmante;
      const std::vector<Bytes> reserva = unidos(unidos(token->first.certificados_cms, c.certificados_cms),
                                                unidos(dss.certificados, {anclas.begin(), anclas.end()}));
      emisores_sello = firmante::ordenar_cadena(autoridad, reserva);
      sello = pades::Cadena{autoridad, emisores_sello};
    }
    const auto propia = firmante::ordenar_cadena(
        certificado, unidos(unidos(c.certificados_cms, dss.certificados), {anclas.begin(), anclas.end()}));
    e.nivel = std::string(pades::texto(
        pades::nivel(e.sello_valido == true, {certificado, propia}, sello, almacen, confianzas)));
  }
  if (tipo != Tipo::NoSoportada) e.revocado = revocado(certificado, cadena, almacen, c, hora_de_firma(e));
  std::optional<std::int64_t> hora;
  if (e.sello_confiable == true && e.hora_sello) hora = unix_de_iso(*e.hora_sello);
  e.confianza =
      confianzas.evaluar(certificado, firmante::ordenar_cadena(certificado, c.certificados_cms), hora);
  return e;
}

}  // namespace

EstadoFirma una(Vista f, const FirmaCruda& r, const DatosDss& dss, std::span<const Bytes> anclas,
                const plataforma::Confianzas& confianzas) {
  return una(f, r, dss, anclas, confianzas, ltv::Almacen(dss.ocsps, dss.crls));
}

std::vector<EstadoFirma> verificar(Vista archivo, std::span<const FirmaCruda> firmas, const DatosDss& dss,
                                   std::span<const Bytes> anclas) {
  std::vector<EstadoFirma> estados;
  estados.reserve(firmas.size());
  // The platform's trust is read once for all of them: loading the store
  // and the user's database is most of what checking one chain costs.
  const plataforma::Confianzas confianzas(anclas);
  // So is the store, which every signature asks about the same chains.
  const ltv::Almacen almacen(dss.ocsps, dss.crls);
  for (const auto& r : firmas) estados.push_back(una(archivo, r, dss, anclas, confianzas, almacen));
  return estados;
}

}  // namespace qel_pdf_firma::verificar
