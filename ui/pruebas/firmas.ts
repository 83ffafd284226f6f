// Records of digital signatures as the back end sends them, for the page's tests.
import type { EstadoFirma, InfoCertificado } from "../src/modelo/verificacion";

export function certificado(cambios: Partial<InfoCertificado> = {}): InfoCertificado {
  return {
    nombre: "Ana",
    emisor: "CA Uno",
    identificador: null,
    serie: "01",
    desde: "2026-01-01T00:00:00Z",
    hasta: "2099-01-01T00:00:00Z",
    huella: "ab",
    uso_firma: true,
    ...cambios,
  };
}

// An intact, trusted B-B signature, with any member changed.
export function firma(cambios: Partial<EstadoFirma> = {}): EstadoFirma {
  return {
    campo: "Firma1",
    firmante: certificado(),
    nombre_declarado: null,
    hora_declarada: "2026-03-05T14:07:00Z",
    hora_sello: null,
    sello_valido: null,
    sello_confiable: null,
    integridad: "intacta",
    cubre_todo: true,
    firmas_despues: 0,
    validacion_despues: 0,
    otros_cambios_despues: 0,
    confianza: { estado: "confiable" },
    nivel: "B-B",
    sub_filter: "ETSI.CAdES.detached",
    pagina: null,
    visible: false,
    sello_documento: false,
    certificacion: null,
    incumplida: null,
    revocado: null,
    uso_indebido: null,
    no_soportada: false,
    varios_firmantes: false,
    cambios_sin_comprobar: false,
    firmas_visibles_despues: 0,
    ...cambios,
  };
}

