import { describe, expect, it } from "vitest";
import type { Concha } from "../../src/concha/concha";
import { rotar, seleccionar } from "../../src/modelo/organizador";
import { tieneCambios } from "../../src/modelo/pestanas";
import type { DocInfo } from "../../src/tipos";
import { esperar, info } from "../falso";
import { armar, conCambios, tabs } from "./armar";

type Manejadores = Record<string, (a: Record<string, unknown>) => unknown>;

interface Archivo {
  paginas: number;
  cambios?: Partial<DocInfo>;
  clave?: string;
}

// A back end that knows a few files by path: their page counts, their
// facts, and a password for those that need one.
function conArchivos(archivos: Record<string, Archivo>, extra: Manejadores = {}): Manejadores {
  const rutas = new Map<number, string>();
  let siguiente = 0;
  const de = (a: Record<string, unknown>) => archivos[rutas.get(Number(a.id))!];
  return {
    abrir_documento: ({ ruta }) => {
      const a = archivos[String(ruta)];
      if (!a) throw { tipo: "NotFound" };
      rutas.set(++siguiente, String(ruta));
      return { id: siguiente, locked: a.clave !== undefined };
    },
    desbloquear: (a) => de(a).clave === a.contrasena,
    info_documento: (a) => info(de(a).paginas, de(a).cambios),
    indice: () => [],
    archivos_pendientes: () => [],
    existe: () => false,
    documentos: () => "/home/ana/Documentos",
    ...extra,
  };
}

const ARCHIVOS: Record<string, Archivo> = {
  "/d/informe.pdf": { paginas: 5 },
  "/d/a.pdf": { paginas: 3 },
  "/d/b.pdf": { paginas: 2 },
  "/d/firmado.pdf": { paginas: 2, cambios: { firmado: true } },
  "/d/cerrado.pdf": { paginas: 1, clave: "clave" },
};

async function hasta(condicion: () => boolean): Promise<void> {
  for (let i = 0; i < 100 && !condicion(); i++) await esperar();
  expect(condicion()).toBe(true);
}

async function responder(concha: Concha, si: boolean): Promise<string> {
  await hasta(() => concha.estado.confirmacion !== null);
  const texto = concha.estado.confirmacion!.texto;
  concha.responderConfirmacion(si);
  return texto;
}

const escritos = (nombres: string[]) => nombres.filter((n) => ["componer", "guardar_copia", "separar"].includes(n));

async function organizando(ruta = "/d/informe.pdf", servicios: Manejadores = {}, extra: Manejadores = {}) {
  const armado = armar(conArchivos(ARCHIVOS, extra), { documentos: () => "/home/ana/Documentos", ...servicios });
  const clave = await armado.concha.documentos.abrirRuta(ruta);
  armado.concha.cambiarModo(clave, "organizar");
  return { ...armado, clave };
}

const pagina = (c: Concha, clave: string) => c.pestana(clave)!.organizar!.paginas.map((p) => `${p.doc}:${p.page}:${p.rotacion}`);

describe("merging", () => {
  it("two files of 3 and 2 pages make a composition of 5 pages, unsaved at once", async () => {
    const { concha, f } = armar(conArchivos(ARCHIVOS), { dialogo_abrir: () => ["/d/a.pdf", "/d/b.pdf"] });
    await concha.organizador.juntar();
    const p = concha.activa()!;
    expect(p).toMatchObject({ titulo: "Sin título", ruta: "", id: null, modo: "organizar", extras: [1, 2] });
    expect(pagina(concha, p.clave)).toEqual(["1:0:0", "1:1:0", "1:2:0", "2:0:0", "2:1:0"]);
    expect(tieneCambios(p)).toBe(true);
    expect(f.llamadas).toContainEqual(["marcar_cambios", { hay: true }]);
    expect(f.llamadas[0]).toEqual([
      "servicio:dialogo_abrir",
      { titulo: "Elegir los PDF que se juntan", filtros: [{ nombre: "PDF", extensiones: ["pdf"] }], multiple: true },
    ]);
  });

  it("skips a file whose password is not given and one that cannot be opened, saying why", async () => {
    const { concha, f } = armar(conArchivos(ARCHIVOS), { dialogo_abrir: () => ["/d/cerrado.pdf", "/d/falta.pdf", "/d/b.pdf"] });
    const juntando = concha.organizador.juntar();
    await hasta(() => concha.estado.contrasenaFuente !== null);
    expect(concha.estado.contrasenaFuente).toEqual({ nombre: "cerrado.pdf", incorrecta: false });
    expect(await concha.organizador.probarContrasena("mala")).toBe(false);
    expect(concha.estado.contrasenaFuente?.incorrecta).toBe(true);
    concha.organizador.cancelarContrasena();
    await juntando;
    expect(f.llamadas).toContainEqual(["cerrar_documento", { id: 1 }]);
    expect(concha.estado.aviso.texto).toBe("falta.pdf: El archivo ya no está en esa ubicación. Revise si se movió o se borró.");
    expect(concha.activa()?.extras).toEqual([2]);
    expect(pagina(concha, concha.activa()!.clave)).toEqual(["2:0:0", "2:1:0"]);
  });

  it("a source opened with its password counts as encrypted", async () => {
    const { concha } = armar(conArchivos(ARCHIVOS), { dialogo_abrir: () => ["/d/cerrado.pdf"] });
    const juntando = concha.organizador.juntar();
    await hasta(() => concha.estado.contrasenaFuente !== null);
    expect(await concha.organizador.probarContrasena("clave")).toBe(true);
    await juntando;
    expect(concha.estado.contrasenaFuente).toBeNull();
    // Its folder goes with it, for the label of a source of the same name.
    expect(concha.documentos.fuentes.get(1)).toMatchObject({ ruta: "/d/cerrado.pdf", titulo: "cerrado.pdf", cifrado: true });
  });

  it("with no file opened there is no tab", async () => {
    const { concha } = armar(conArchivos(ARCHIVOS), { dialogo_abrir: () => ["/d/falta.pdf"] });
    await concha.organizador.juntar();
    expect(tabs(concha)).toEqual([]);
  });
});

describe("inserting", () => {
  it("puts the pages after the largest selected position and keeps the file open for the tab", async () => {
    const { concha, clave } = await organizando("/d/a.pdf", { dialogo_abrir: () => ["/d/b.pdf"] });
    concha.organizador.operar(clave, (e) => seleccionar(seleccionar(e, 1, "solo"), 0, "alternar"));
    await concha.organizador.insertar(clave);
    expect(pagina(concha, clave)).toEqual(["1:0:0", "1:1:0", "2:0:0", "2:1:0", "1:2:0"]);
    expect(concha.pestana(clave)!.organizar!.seleccion).toEqual([2, 3]);
    expect(concha.pestana(clave)!.extras).toEqual([2]);
  });

  it("closes what it opened when the tab went away meanwhile", async () => {
    const armado = await organizando("/d/a.pdf", { dialogo_abrir: () => ["/d/b.pdf"] });
    const { concha, f, clave } = armado;
    const insertando = concha.organizador.insertar(clave);
    await concha.documentos.cerrarPestana(clave);
    await insertando;
    expect(f.llamadas).toContainEqual(["cerrar_documento", { id: 2 }]);
  });
});

describe("saving and extracting", () => {
  it.each([
    ["the whole list", false, [], "/d/informe-organizado.pdf"],
    ["consecutive positions", true, [1, 2, 3], "/d/informe-paginas-2-4.pdf"],
    ["scattered positions", true, [0, 2], "/d/informe-extracto.pdf"],
  ])("offers a name for %s", async (_caso, extraer, seleccion, ofrecido) => {
    const { concha, f, clave } = await organizando("/d/informe.pdf", { dialogo_guardar: () => null });
    for (const p of seleccion) concha.organizador.operar(clave, (e) => seleccionar(e, p, "alternar"));
    await concha.organizador.guardar(clave, extraer);
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1].ruta).toBe(ofrecido);
  });

  it("writes the whole list over its own file and reads it anew", async () => {
    const { concha, f, clave } = await organizando("/d/informe.pdf", { dialogo_guardar: () => "/d/informe.pdf" });
    concha.organizador.operar(clave, (e) => rotar(seleccionar(e, 0, "solo"), 90));
    await concha.organizador.guardar(clave, false);
    const componer = f.llamadas.find(([n]) => n === "componer")!;
    expect(Object.keys(componer[1])).toEqual(["paginas", "destino"]);
    expect(componer[1].destino).toBe("/d/informe.pdf");
    expect((componer[1].paginas as unknown[])[0]).toEqual({ doc: 1, page: 0, rotacion: 90 });
    await hasta(() => concha.pestana(clave)?.estado === "lista");
    expect(f.nombres().filter((n) => n === "abrir_documento")).toHaveLength(2);
    expect(tieneCambios(concha.pestana(clave)!)).toBe(false);
    expect(concha.estado.aviso).toEqual({ texto: "Guardado en /d/informe.pdf", ruta: null, pestana: clave });
  });

  it("extracting writes the selected pages and keeps the tab's work", async () => {
    const { concha, f, clave } = await organizando("/d/informe.pdf", { dialogo_guardar: () => "/d/parte.pdf" });
    concha.organizador.operar(clave, (e) => rotar(seleccionar(e, 4, "solo"), 90));
    concha.organizador.operar(clave, (e) => seleccionar(seleccionar(e, 1, "solo"), 4, "alternar"));
    await concha.organizador.guardar(clave, true);
    expect(f.llamadas.find(([n]) => n === "componer")?.[1]).toEqual({
      paginas: [
        { doc: 1, page: 1, rotacion: 0 },
        { doc: 1, page: 4, rotacion: 90 },
      ],
      destino: "/d/parte.pdf",
    });
    expect(concha.pestana(clave)).toMatchObject({ modo: "organizar", estado: "lista" });
    expect(tieneCambios(concha.pestana(clave)!)).toBe(true);
  });

  it("a reading tab saves a copy of its document", async () => {
    const { concha, f } = armar(conArchivos(ARCHIVOS), { dialogo_guardar: () => "/d/copia.pdf" });
    const clave = await concha.documentos.abrirRuta("/d/informe.pdf");
    await concha.organizador.guardar(clave, false);
    expect(f.llamadas.find(([n]) => n === "servicio:dialogo_guardar")?.[1].ruta).toBe("/d/informe-organizado.pdf");
    expect(f.llamadas).toContainEqual(["guardar_copia", { id: 1, destino: "/d/copia.pdf" }]);
    expect(escritos(f.nombres())).toEqual(["guardar_copia"]);
  });

  it("a saved composition closes and its file opens in a tab of its own", async () => {
    const { concha, f } = armar(conArchivos({ ...ARCHIVOS, "/home/ana/Documentos/combinado.pdf": { paginas: 5 } }), {
      dialogo_abrir: () => ["/d/a.pdf", "/d/b.pdf"],
      dialogo_guardar: ({ ruta }) => ruta,
      documentos: () => "/home/ana/Documentos",
    });
    await concha.organizador.juntar();
    const composicion = concha.activa()!.clave;
    await concha.organizador.guardar(composicion, false);
    expect(f.llamadas.find(([n]) => n === "componer")?.[1].destino).toBe("/home/ana/Documentos/combinado.pdf");
    expect(concha.pestana(composicion)).toBeNull();
    expect(f.llamadas).toContainEqual(["cerrar_documento", { id: 1 }]);
    expect(f.llamadas).toContainEqual(["cerrar_documento", { id: 2 }]);
    expect(concha.activa()).toMatchObject({ ruta: "/home/ana/Documentos/combinado.pdf", estado: "lista" });
  });

  it("a failed write says why and keeps the work", async () => {
    const { concha, clave } = await organizando(
      "/d/informe.pdf",
      { dialogo_guardar: () => "/d/otro.pdf" },
      {
        componer: () => {
          throw { tipo: "Escritura", detalle: "disco lleno" };
        },
      },
    );
    concha.organizador.operar(clave, (e) => rotar(seleccionar(e, 0, "solo"), 90));
    await concha.organizador.guardar(clave, false);
    expect(concha.estado.aviso.texto).toMatch(/^No se pudo guardar: .* \(disco lleno\)$/);
    expect(tieneCambios(concha.pestana(clave)!)).toBe(true);
  });
});

describe("every question answered no writes nothing", () => {
  const filas: [string, string, Manejadores, Manejadores, boolean][] = [
    ["the warning about signatures", "/d/firmado.pdf", { dialogo_guardar: () => "/d/x.pdf" }, {}, true],
    ["the save dialog", "/d/informe.pdf", { dialogo_guardar: () => null }, {}, false],
    ["replacing a file", "/d/informe.pdf", { dialogo_guardar: () => "/d/x" }, { existe: () => true }, true],
  ];
  it.each(filas)("%s", async (_caso, ruta, servicios, extra, pregunta) => {
    const { concha, f, clave } = await organizando(ruta, servicios, extra);
    const guardando = concha.organizador.guardar(clave, false);
    if (pregunta) await responder(concha, false);
    await guardando;
    expect(escritos(f.nombres())).toEqual([]);
  });

  it("writing over a file whose tab holds unsaved work", async () => {
    const { concha, f, clave } = await organizando("/d/informe.pdf", { dialogo_guardar: () => "/d/a.pdf" });
    const otra = await concha.documentos.abrirRuta("/d/a.pdf");
    conCambios(concha, otra);
    const guardando = concha.organizador.guardar(clave, false);
    expect(await responder(concha, false)).toMatch(/^a\.pdf tiene cambios sin guardar/);
    await guardando;
    expect(escritos(f.nombres())).toEqual([]);
  });

  it.each([
    ["the warning about signatures", "/d/firmado.pdf", () => "/d"],
    ["the folder dialog", "/d/informe.pdf", () => null],
  ])("splitting: %s", async (caso, ruta, carpeta) => {
    const { concha, f, clave } = await organizando(ruta, { dialogo_abrir: carpeta });
    const separando = concha.organizador.separar(clave, [[0], [1]]);
    if (caso.includes("warning")) expect(await responder(concha, false)).toMatch(/firmas digitales/);
    await separando;
    expect(escritos(f.nombres())).toEqual([]);
  });
});

describe("warnings before writing", () => {
  it("pages of an encrypted source among others warn about passwords; the same source alone does not", async () => {
    const { concha, f } = armar(conArchivos(ARCHIVOS), {
      dialogo_abrir: () => ["/d/b.pdf"],
      dialogo_guardar: () => "/d/x.pdf",
    });
    const clave = await concha.documentos.abrirRuta("/d/a.pdf");
    concha.cambiarModo(clave, "organizar");
    concha.documentos.fuentes.get(1)!.cifrado = true;
    await concha.organizador.guardar(clave, false);
    expect(escritos(f.nombres())).toEqual(["componer"]);
    await concha.documentos.recargarRuta("/d/a.pdf");
    await hasta(() => concha.pestana(clave)?.estado === "lista");
    concha.documentos.fuentes.get(2)!.info.permite_editar = false;
    concha.cambiarModo(clave, "organizar");
    await concha.organizador.insertar(clave);
    const guardando = concha.organizador.guardar(clave, false);
    expect(await responder(concha, true)).toBe("Uno de los PDF tiene contraseña o restricciones de uso. El documento combinado se guarda sin ellas.");
    await guardando;
    expect(escritos(f.nombres())).toEqual(["componer", "componer"]);
  });
});

describe("splitting", () => {
  it("sends the groups as page references with the folder and the base name, and reports the files", async () => {
    const { concha, f, clave } = await organizando(
      "/d/informe.pdf",
      { dialogo_abrir: () => "/d/partes" },
      { separar: () => ({ rutas: ["/d/partes/informe-1.pdf", "/d/partes/informe-2.pdf"], error: null }) },
    );
    await concha.organizador.separar(clave, [[0, 1], [4]]);
    const llamada = f.llamadas.find(([n]) => n === "separar")!;
    expect(llamada[1]).toEqual({
      grupos: [
        [
          { doc: 1, page: 0, rotacion: 0 },
          { doc: 1, page: 1, rotacion: 0 },
        ],
        [{ doc: 1, page: 4, rotacion: 0 }],
      ],
      carpeta: "/d/partes",
      base: "informe",
    });
    expect(f.llamadas).toContainEqual(["servicio:dialogo_abrir", { titulo: "Elegir la carpeta de las partes", carpeta: true, ruta: "/d" }]);
    expect(concha.estado.aviso).toEqual({ texto: "Se guardaron 2 archivos en /d/partes.", ruta: "/d/partes/informe-1.pdf", pestana: clave });
  });

  it("a split that stops part way reports the files written and the reason", async () => {
    const { concha, clave } = await organizando(
      "/d/informe.pdf",
      { dialogo_abrir: () => "/d/partes" },
      { separar: () => ({ rutas: ["/d/partes/informe-1.pdf"], error: { tipo: "Escritura", detalle: "sin permiso" } }) },
    );
    await concha.organizador.separar(clave, [[0], [1]]);
    expect(concha.estado.aviso.texto).toMatch(/^Se guardó 1 archivo; el siguiente falló: .* \(sin permiso\)$/);
    expect(concha.estado.aviso.ruta).toBe("/d/partes/informe-1.pdf");
  });

  it("the home card opens the document in the organizer with the split dialog", async () => {
    const { concha } = armar(conArchivos(ARCHIVOS), { dialogo_abrir: () => "/d/informe.pdf" });
    await concha.documentos.herramientaInicio("separar");
    await hasta(() => concha.estado.separar !== null);
    expect(concha.activa()).toMatchObject({ modo: "organizar", clave: concha.estado.separar });
  });
});

describe("modes and the menu", () => {
  it("the organizer item twice returns to reading; the chosen tab is remembered for new documents", async () => {
    const { concha, guardado } = armar(conArchivos(ARCHIVOS));
    const clave = await concha.documentos.abrirRuta("/d/a.pdf");
    concha.menu("organizar");
    expect(concha.pestana(clave)!.modo).toBe("organizar");
    expect(guardado.get("qel-pdf.cinta")).toBe("organizar");
    const otra = await concha.documentos.abrirRuta("/d/b.pdf");
    expect(concha.pestana(otra)!.modo).toBe("organizar");
    concha.menu("organizar");
    expect(concha.pestana(otra)!.modo).toBe("leer");
    expect(guardado.get("qel-pdf.cinta")).toBe("inicio");
  });

  it("undo and redo act on the organizer only in its mode", async () => {
    const { concha, clave } = await organizando();
    concha.organizador.operar(clave, (e) => rotar(seleccionar(e, 0, "solo"), 90));
    concha.menu("cintaInicio");
    concha.menu("deshacer");
    expect(concha.pestana(clave)!.organizar!.pasado).toHaveLength(1);
    concha.menu("organizar");
    concha.menu("deshacer");
    expect(pagina(concha, clave)[0]).toBe("1:0:0");
    concha.menu("rehacer");
    expect(pagina(concha, clave)[0]).toBe("1:0:90");
  });
});
