import { beforeAll, describe, expect, it } from "vitest";
import { fijarPlataforma } from "../src/i18n/texto";
import { banda, clasificar, entrada, horaMostrada, peor, type Confianza, type EstadoFirma, type Marca } from "../src/modelo/verificacion";
import { firma } from "./firmas";

beforeAll(() => fijarPlataforma("linux"));

describe("the state of a signature", () => {
  it.each<[string, Partial<EstadoFirma>, string]>([
    ["intact and trusted", {}, "valida"],
    ["altered, whatever else", { integridad: "alterada", confianza: { estado: "no_comprobada" } }, "invalida"],
    ["unreadable", { integridad: "ilegible", otros_cambios_despues: 2 }, "ilegible"],
    ["not trusted", { confianza: { estado: "no_confiable", detalle: "x" } }, "advertencia"],
    ["trust not checked", { confianza: { estado: "no_comprobada" } }, "advertencia"],
    ["changed after signing", { otros_cambios_despues: 1 }, "advertencia"],
    ["an invalid time stamp", { sello_valido: false }, "advertencia"],
    ["an untrusted time stamp", { sello_valido: true, sello_confiable: false }, "advertencia"],
    ["later signatures and validation data only", { firmas_despues: 2, validacion_despues: 1, cubre_todo: false }, "valida"],
    ["a revoked signer, however intact", { revocado: "Ana" }, "invalida"],
    ["a certification broken by a later change", { certificacion: 1, incumplida: { regla: "certificacion", campos: [] }, otros_cambios_despues: 1 }, "invalida"],
    ["a locked field changed", { incumplida: { regla: "bloqueo", campos: ["importe"] } }, "invalida"],
    ["a certificate not meant to sign documents", { uso_indebido: "x" }, "advertencia"],
    ["a certification that nothing broke", { certificacion: 2, firmas_despues: 1 }, "valida"],
    ["later changes that could not be checked", { cambios_sin_comprobar: true }, "advertencia"],
    ["a later signature covering signed content", { firmas_despues: 1, cubierto_despues: true }, "advertencia"],
    ["what a page shows changed, even without a count", { contenido_cambiado: true, paginas_cambiadas: [1] }, "advertencia"],
    ["later findings all absent or empty", { firmas_despues: 1, anotaciones_despues: 0, paginas_cambiadas: [] }, "valida"],
    ["several signers in one CMS", { integridad: "ilegible", no_soportada: true, varios_firmantes: true }, "ilegible"],
  ])("%s", (_caso, cambios, clase) => {
    expect(clasificar(firma(cambios))).toBe(clase);
  });

  it.each<[string, Partial<EstadoFirma>[], string]>([
    ["all valid", [{}, {}], "valida"],
    ["one warning", [{}, { otros_cambios_despues: 1 }], "advertencia"],
    ["unreadable beats warnings", [{ otros_cambios_despues: 1 }, { integridad: "ilegible" }], "ilegible"],
    ["altered beats unreadable", [{ integridad: "ilegible" }, { integridad: "alterada" }], "invalida"],
  ])("the worst of a document: %s", (_caso, firmas, clase) => {
    expect(peor(firmas.map(firma))).toBe(clase);
  });
});

describe("the banner", () => {
  it.each<[string, EstadoFirma[] | "error" | undefined, string, string | null]>([
    ["before the results", undefined, "Este documento tiene 1 firma digital. Comprobando firmas…", null],
    ["after a failure", "error", "Este documento tiene 1 firma digital. No se pudieron comprobar las firmas de este documento.", "error"],
    ["three valid", [firma(), firma(), firma()], "Este documento tiene 3 firmas digitales. Todas las firmas son válidas.", "valida"],
    ["one altered", [firma(), firma({ integridad: "alterada" })], "Este documento tiene 2 firmas digitales. Hay firmas no válidas: el documento cambió después de firmarse.", "invalida"],
    ["one revoked", [firma(), firma({ revocado: "Ana" })], "Este documento tiene 2 firmas digitales. Hay firmas no válidas: el certificado del firmante está revocado.", "invalida"],
    ["one revoked and one broken rule", [firma({ revocado: "Ana" }), firma({ incumplida: { regla: "bloqueo", campos: ["a"] } })],
      "Este documento tiene 2 firmas digitales. Hay firmas no válidas: el documento cambió después de firmarse.", "invalida"],
    // One signature: the state's words agree with it.
    ["one valid", [firma()], "Este documento tiene 1 firma digital. La firma es válida.", "valida"],
    ["one altered alone", [firma({ integridad: "alterada" })], "Este documento tiene 1 firma digital. La firma no es válida: el documento cambió después de firmarse.", "invalida"],
    ["one unreadable alone", [firma({ integridad: "ilegible" })], "Este documento tiene 1 firma digital. No se pudo leer la firma (formato dañado o no soportado).", "ilegible"],
    // A warning names its worst reason: what changed after signing before
    // who signed.
    ["one untrusted", [firma({ confianza: { estado: "no_confiable", motivo: "autofirmado" } })],
      "Este documento tiene 1 firma digital. La firma tiene advertencias: el certificado no es de confianza para este equipo.", "advertencia"],
    ["untrusted, and another's page rewritten", [firma({ confianza: { estado: "no_confiable" } }), firma({ otros_cambios_despues: 1, contenido_cambiado: true, paginas_cambiadas: [2] })],
      "Este documento tiene 2 firmas digitales. Hay firmas con advertencias: lo que muestran las páginas cambió después de firmarse.", "advertencia"],
    ["untrusted and stamped afterwards", [firma({ confianza: { estado: "no_confiable" }, otros_cambios_despues: 1, anotaciones_despues: 1 })],
      "Este documento tiene 1 firma digital. La firma tiene advertencias: se agregaron anotaciones después de firmarse.", "advertencia"],
    ["a form filled afterwards", [firma({ otros_cambios_despues: 2, formularios_despues: 2 })],
      "Este documento tiene 1 firma digital. La firma tiene advertencias: se llenó el formulario después de firmarse.", "advertencia"],
    ["annotations and a form both", [firma({ otros_cambios_despues: 2, formularios_despues: 1, anotaciones_despues: 1 })],
      "Este documento tiene 1 firma digital. La firma tiene advertencias: el documento tuvo cambios después de firmarse (anotaciones, formularios u otros).", "advertencia"],
    ["changes of no told kind", [firma({ otros_cambios_despues: 1 }), firma({ sello_valido: false })],
      "Este documento tiene 2 firmas digitales. Hay firmas con advertencias: el documento tuvo cambios después de firmarse (anotaciones, formularios u otros).", "advertencia"],
    ["covered by a later signature", [firma({ firmas_despues: 1, cubierto_despues: true, confianza: { estado: "no_comprobada" } }), firma()],
      "Este documento tiene 2 firmas digitales. Hay firmas con advertencias: una firma agregada después tapa contenido firmado.", "advertencia"],
    ["the reason of a valid signature is not counted", [firma({ sello_valido: true, sello_confiable: false }), firma({ integridad: "ilegible", otros_cambios_despues: 1 })],
      "Este documento tiene 2 firmas digitales. Hay firmas que no se pudieron leer (formato dañado o no soportado).", "ilegible"],
    ["an untrusted time stamp authority", [firma({ sello_valido: true, sello_confiable: false })],
      "Este documento tiene 1 firma digital. La firma tiene advertencias: la autoridad del sello de tiempo no es de confianza.", "advertencia"],
  ])("%s", (_caso, resultado, texto, clase) => {
    expect(banda(resultado)).toEqual({ texto, clase });
  });
});

// A time as the panel writes it, in one piece (see the table below).
const hora = (texto: string) => texto.replace(/-/g, "\u2011").replace(/ /g, "\u00a0");

describe("an entry of the panel", () => {
  it.each([
    // Hyphens that do not break and spaces that do not either: the time is
    // one piece on its line.
    ["2026-03-05T14:07:00Z", "2026\u201103\u201105\u00a014:07:00\u00a0UTC"],
    ["2026-03-05T14:07:00-03:00", "2026\u201103\u201105\u00a014:07:00\u201103:00"],
    [null, "—"],
  ])("shows the time %s as %j", (iso, texto) => {
    expect(horaMostrada(iso)).toBe(texto);
  });

  it("lists what verification found, in order, marking what is wrong", () => {
    const e = entrada(
      firma({
        hora_sello: "2026-03-05T14:08:00Z",
        sello_valido: true,
        sello_confiable: false,
        firmas_despues: 1,
        validacion_despues: 1,
        otros_cambios_despues: 2,
        cubre_todo: false,
        confianza: { estado: "no_confiable", motivo: "raiz_desconocida" },
        nivel: "B-LT",
        pagina: 2,
        visible: true,
      }),
    );
    expect([e.clase, e.insignia, e.titulo, e.pagina]).toEqual(["advertencia", "Con advertencias", "Ana", 3]);
    expect(e.lineas.map((l) => [l.marca, l.texto])).toEqual([
      [null, "Emitido por: CA Uno"],
      [null, `Hora declarada por el firmante: ${hora("2026-03-05 14:07:00 UTC")}`],
      [null, `Sello de tiempo: ${hora("2026-03-05 14:08:00 UTC")}`],
      ["aviso", "La autoridad del sello de tiempo no es de confianza para este equipo: su hora no se usó para validar el certificado."],
      [null, "La versión firmada está intacta."],
      [null, "Después se agregó 1 firma."],
      [null, "Después se agregó información de validación (LTV)."],
      ["aviso", "Después de firmarse, el documento tuvo 2 cambios que no son firmas (anotaciones, formularios u otros)."],
      ["aviso", "El certificado no es de confianza para este equipo (su autoridad raíz no es de confianza). Puede ser válido igual: verifique el emisor."],
      [null, "Nivel PAdES: B-LT"],
    ]);
  });

  it.each<[string, Partial<EstadoFirma>, string, string[]]>([
    ["a document time stamp", { sello_documento: true, firmante: null, sub_filter: "ETSI.RFC3161", nivel: null, hora_sello: "2026-01-01T00:00:00Z" },
      "Sello de tiempo del documento", [`Sello de tiempo: ${hora("2026-01-01 00:00:00 UTC")}`, "Firma PAdES (ETSI.RFC3161)."]],
    ["an altered PAdES signature", { integridad: "alterada", nivel: null },
      "Ana", ["El documento cambió después de firmarse o la firma no corresponde: no es válida.", "Firma PAdES (ETSI.CAdES.detached)."]],
    ["a sub-filter that is not verified", { integridad: "ilegible", no_soportada: true, nivel: null, sub_filter: "adbe.x509.rsa_sha1" },
      "Ana", ["Este tipo de firma (adbe.x509.rsa_sha1) no se comprueba: no se puede saber si es válida.", "Firma adbe.x509.rsa_sha1 (no es PAdES)."]],
    ["a revoked signer", { revocado: "Ana" },
      "Ana", ["El certificado Ana estaba revocado cuando se firmó: la firma no es válida."]],
    ["a certificate not meant to sign", { uso_indebido: "el uso de la clave no incluye firma digital ni no repudio" },
      "Ana", ["El certificado no sirve para firmar documentos (el uso de la clave no incluye firma digital ni no repudio)."]],
    ["a certification P=2 that a later change broke", { certificacion: 2, incumplida: { regla: "certificacion", campos: [] } },
      "Ana", ["Firma de certificación: después solo se permite llenar el formulario y firmar en los campos de firma que ya había.",
        "El documento cambió de una forma que la certificación no permite (solo admite llenar el formulario y firmar en los campos de firma que ya había): la firma no es válida."]],
    ["a locked field changed", { incumplida: { regla: "bloqueo", campos: ["importe", "nota"] } },
      "Ana", ["Después de firmarse cambiaron campos que la firma bloquea: importe, nota."]],
    ["later changes that could not be checked", { cambios_sin_comprobar: true },
      "Ana", ["No se pudieron comprobar los cambios posteriores."]],
    ["several signers in one CMS", { integridad: "ilegible", no_soportada: true, varios_firmantes: true, nivel: null },
      "Ana", ["La firma tiene varios firmantes: no se comprueba, porque no se puede saber cuál firmó este campo."]],
    ["a later signature drawing on a certified page", { certificacion: 2, firmas_despues: 1, firmas_visibles_despues: 1 },
      "Ana", ["Después se agregó 1 firma que dibuja sobre la página."]],
    ["no signer: the declared name", { firmante: null, nombre_declarado: "Juan", hora_declarada: null, nivel: null, sub_filter: "" },
      "Juan", ["Hora declarada por el firmante: —", "Firma ? (no es PAdES)."]],
    ["nothing known", { firmante: null, integridad: "ilegible", confianza: { estado: "no_comprobada" } }, "Desconocido",
      ["No se pudo leer la firma (formato dañado o no soportado).", "No se pudo comprobar la confianza del certificado."]],
  ])("%s", (_caso, cambios, titulo, incluidas) => {
    const e = entrada(firma(cambios));
    expect(e.titulo).toBe(titulo);
    const textos = e.lineas.map((l) => l.texto);
    expect(textos).toEqual(expect.arrayContaining(incluidas));
    if (cambios.sello_documento) expect(textos.some((t) => t.startsWith("Hora declarada"))).toBe(false);
  });

  // What happened after signing, told apart: the panel never says the
  // document did not change once anything was added, names the pages whose
  // drawing changed, and tells a stamp from a rewrite.
  it.each<[string, Partial<EstadoFirma>, [Marca, string][]]>([
    ["nothing after it", {}, [[null, "El documento no cambió desde que se firmó."]]],
    ["a later signature only", { cubre_todo: false, firmas_despues: 1 }, [[null, "La versión firmada está intacta."], [null, "Después se agregó 1 firma."]]],
    ["validation data only", { cubre_todo: false, validacion_despues: 1 }, [[null, "La versión firmada está intacta."]]],
    ["bytes after it that nothing counts", { cubre_todo: false }, [[null, "La versión firmada está intacta."]]],
    ["a change, from a back end that does not tell its kind", { cubre_todo: false, otros_cambios_despues: 1 },
      [[null, "La versión firmada está intacta."], ["aviso", "Después de firmarse, el documento tuvo 1 cambio que no es una firma (anotaciones, formularios u otros)."]]],
    ["later changes that could not be checked", { cubre_todo: false, cambios_sin_comprobar: true },
      [[null, "La versión firmada está intacta."], ["aviso", "No se pudieron comprobar los cambios posteriores."]]],
    ["page 2 rewritten", { cubre_todo: false, otros_cambios_despues: 1, contenido_cambiado: true, paginas_cambiadas: [2] },
      [[null, "La versión firmada está intacta."], ["mal", "Después de firmarse cambió lo que muestra la página 2."]]],
    ["three pages rewritten", { cubre_todo: false, otros_cambios_despues: 1, contenido_cambiado: true, paginas_cambiadas: [1, 3, 4] },
      [["mal", "Después de firmarse cambió lo que muestran las páginas 1, 3 y 4."]]],
    ["eleven pages rewritten", { cubre_todo: false, otros_cambios_despues: 1, contenido_cambiado: true, paginas_cambiadas: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] },
      [["mal", "Después de firmarse cambió lo que muestran las páginas 1, 2, 3, 4, 5, 6, 7, 8 y 3 más."]]],
    ["a name re-bound, on no one page", { cubre_todo: false, otros_cambios_despues: 1, contenido_cambiado: true, paginas_cambiadas: [] },
      [["mal", "Después de firmarse cambió lo que muestra el documento."]]],
    ["this program's stamp", { cubre_todo: false, otros_cambios_despues: 1, anotaciones_despues: 1 },
      [[null, "La versión firmada está intacta."], ["aviso", "Después de firmarse se agregaron anotaciones (notas, sellos o marcas) en 1 cambio."]]],
    ["a stamp a P=3 certification allows", { cubre_todo: false, certificacion: 3, otros_cambios_despues: 1, anotaciones_despues: 1 },
      [[null, "Después de firmarse se agregaron anotaciones (notas, sellos o marcas) en 1 cambio, lo que la certificación permite."]]],
    ["a stamp under P=2, which allows forms only", { cubre_todo: false, certificacion: 2, otros_cambios_despues: 1, anotaciones_despues: 1 },
      [["aviso", "Después de firmarse se agregaron anotaciones (notas, sellos o marcas) en 1 cambio."]]],
    ["a form filled under P=2", { cubre_todo: false, certificacion: 2, otros_cambios_despues: 2, formularios_despues: 2 },
      [[null, "Después de firmarse se llenaron campos del formulario en 2 cambios, lo que la certificación permite."]]],
    ["annotations, a form and something else", { cubre_todo: false, otros_cambios_despues: 4, anotaciones_despues: 2, formularios_despues: 1 },
      [["aviso", "Después de firmarse se agregaron anotaciones (notas, sellos o marcas) en 2 cambios."],
        ["aviso", "Después de firmarse se llenaron campos del formulario en 1 cambio."],
        ["aviso", "Además, el documento tuvo 1 otro cambio después de firmarse."]]],
    ["a later signature over the signed amount", { cubre_todo: false, firmas_despues: 1, cubierto_despues: true },
      [["aviso", "Una firma o un sello de tiempo agregado después tapa contenido firmado."], [null, "Después se agregó 1 firma."]]],
  ])("%s", (_caso, cambios, incluidas) => {
    const lineas = entrada(firma(cambios)).lineas.map((l): [Marca, string] => [l.marca, l.texto]);
    expect(lineas).toEqual(expect.arrayContaining(incluidas));
    const cambiado = cambios.cubre_todo === false;
    expect(lineas.some(([, t]) => t.includes("no cambió"))).toBe(!cambiado);
    // Split by kind, the counted changes are not counted again in the
    // line that lumps them together.
    if (cambios.anotaciones_despues || cambios.formularios_despues)
      expect(lineas.some(([, t]) => t.includes("que no es una firma") || t.includes("que no son firmas"))).toBe(false);
  });

  it("tells this program's stamp from a rewrite of the page", () => {
    const textos = (c: Partial<EstadoFirma>) => entrada(firma({ cubre_todo: false, otros_cambios_despues: 1, ...c })).lineas.map((l) => l.texto);
    const sello = textos({ anotaciones_despues: 1 });
    const reescrita = textos({ contenido_cambiado: true, paginas_cambiadas: [1] });
    expect(sello).not.toEqual(reescrita);
    expect(sello.some((t) => t.includes("cambió lo que muestra"))).toBe(false);
    expect(reescrita.some((t) => t.includes("anotaciones (notas"))).toBe(false);
  });

  // The reason the platform gives is said in the page's words or left out;
  // a library's own text never reaches the panel.
  it.each<[string, Confianza, string]>([
    ["self-signed", { estado: "no_confiable", motivo: "autofirmado" },
      "El certificado no es de confianza para este equipo (está firmado por sí mismo). Puede ser válido igual: verifique el emisor."],
    ["expired", { estado: "no_confiable", motivo: "vencido" },
      "El certificado no es de confianza para este equipo (estaba vencido). Puede ser válido igual: verifique el emisor."],
    ["a reason the page does not know", { estado: "no_confiable", motivo: "otro_motivo" },
      "El certificado no es de confianza para este equipo. Puede ser válido igual: verifique el emisor."],
    ["a library's English text", { estado: "no_confiable", detalle: "self-signed certificate in certificate chain" },
      "El certificado no es de confianza para este equipo. Puede ser válido igual: verifique el emisor."],
  ])("an untrusted certificate: %s", (_caso, c, texto) => {
    const lineas = entrada(firma({ confianza: c })).lineas;
    expect(lineas).toContainEqual({ texto, marca: "aviso" });
  });

  it("an unreadable signature has its own badge and an invisible one no page link", () => {
    const e = entrada(firma({ integridad: "ilegible", pagina: 0, visible: false }));
    expect([e.insignia, e.pagina]).toEqual(["No se pudo comprobar", null]);
  });
});
