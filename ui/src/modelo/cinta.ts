// The ribbon: its tabs, each with tools in groups; a separator is drawn where
// the group changes. Only tabs that hold tools are shown. Which tab shows and
// which tools are disabled or pressed follow from the tab and the page state.
import { hayEdiciones } from "./edicion";
import { esDeMarca, HERRAMIENTAS_EDITAR, restricciones, type HerramientaEditar } from "./herramientasEditar";
import type { Modo, Pestana } from "./pestanas";

export type IdCinta = "inicio" | "organizar" | "firmar" | "editar" | "convertir";

export type IdHerramienta =
  | "abrir"
  | "guardarComo"
  | "imprimir"
  | "buscar"
  | "alejar"
  | "acercar"
  | "ajustar"
  | "miniaturas"
  | "agregarTexto"
  | "editarTexto"
  | "tapar"
  | "resaltar"
  | "subrayar"
  | "tachar"
  | "rectangulo"
  | "linea"
  | "flecha"
  | "lapiz"
  | "nota"
  | "deshacerEdicion"
  | "rehacerEdicion"
  | "guardarEditado"
  | "rotarIzq"
  | "rotarDer"
  | "borrar"
  | "insertar"
  | "extraer"
  | "separar"
  | "juntar"
  | "deshacer"
  | "rehacer"
  | "guardar"
  | "colocar"
  | "dibujar"
  | "importar"
  | "iniciales"
  | "lugares"
  | "deshacerFirmas"
  | "rehacerFirmas"
  | "quitarTodas"
  | "guardarFirmado"
  | "verificarFirmas"
  | "firmaDigital"
  | "aWord"
  | "aImagenes"
  | "aTexto"
  | "aPdf";

export interface Herramienta {
  id: IdHerramienta;
  grupo: number;
  principal?: boolean;
}

export const CINTA: Record<IdCinta, Herramienta[]> = {
  inicio: [
    { id: "abrir", grupo: 0 },
    { id: "guardarComo", grupo: 0 },
    { id: "imprimir", grupo: 0 },
    { id: "buscar", grupo: 1 },
    { id: "alejar", grupo: 2 },
    { id: "acercar", grupo: 2 },
    { id: "ajustar", grupo: 2 },
    { id: "miniaturas", grupo: 3 },
  ],
  organizar: [
    { id: "rotarIzq", grupo: 0 },
    { id: "rotarDer", grupo: 0 },
    { id: "borrar", grupo: 0 },
    { id: "insertar", grupo: 1 },
    { id: "extraer", grupo: 1 },
    { id: "separar", grupo: 1 },
    { id: "juntar", grupo: 1 },
    { id: "deshacer", grupo: 2 },
    { id: "rehacer", grupo: 2 },
    { id: "guardar", grupo: 3, principal: true },
  ],
  firmar: [
    { id: "colocar", grupo: 0 },
    { id: "dibujar", grupo: 0 },
    { id: "importar", grupo: 0 },
    { id: "iniciales", grupo: 0 },
    { id: "lugares", grupo: 1 },
    { id: "deshacerFirmas", grupo: 2 },
    { id: "rehacerFirmas", grupo: 2 },
    { id: "quitarTodas", grupo: 2 },
    { id: "verificarFirmas", grupo: 3 },
    { id: "guardarFirmado", grupo: 4, principal: true },
    { id: "firmaDigital", grupo: 4, principal: true },
  ],
  editar: [
    { id: "agregarTexto", grupo: 0 },
    { id: "editarTexto", grupo: 0 },
    { id: "tapar", grupo: 0 },
    { id: "resaltar", grupo: 1 },
    { id: "subrayar", grupo: 1 },
    { id: "tachar", grupo: 1 },
    { id: "rectangulo", grupo: 2 },
    { id: "linea", grupo: 2 },
    { id: "flecha", grupo: 2 },
    { id: "lapiz", grupo: 2 },
    { id: "nota", grupo: 2 },
    { id: "deshacerEdicion", grupo: 3 },
    { id: "rehacerEdicion", grupo: 3 },
    { id: "guardarEditado", grupo: 4, principal: true },
  ],
  convertir: [
    { id: "aWord", grupo: 0 },
    { id: "aImagenes", grupo: 0 },
    { id: "aTexto", grupo: 0 },
    { id: "aPdf", grupo: 1, principal: true },
  ],
};

// The order in which a tab's groups lose their names and show icons only, as
// the window narrows: undo and redo first (their arrows say enough), then the
// other groups from the right, and the group of the main action last.
export function ordenDePlegado(herramientas: readonly Herramienta[]): number[] {
  const grupos = [...new Set(herramientas.map((h) => h.grupo))];
  const de = (g: number) => herramientas.filter((h) => h.grupo === g);
  const peso = (g: number) => {
    if (de(g).every((h) => /^(deshacer|rehacer)/.test(h.id))) return 0;
    return de(g).some((h) => h.principal) ? 2 : 1;
  };
  return grupos.reverse().sort((a, b) => peso(a) - peso(b));
}

// What each ribbon tab does to the tab's mode; tabs without a mode of their
// own show the reader.
export const ACCION_DE_CINTA: Record<IdCinta, Modo> = {
  inicio: "leer",
  convertir: "leer",
  organizar: "organizar",
  firmar: "firmar",
  editar: "editar",
};

export const ORDEN_CINTA: IdCinta[] = ["inicio", "organizar", "firmar", "editar", "convertir"];

export function cintasMostradas(): IdCinta[] {
  return ORDEN_CINTA.filter((id) => CINTA[id].length > 0);
}

export function leerCinta(guardado: string | null): IdCinta {
  return cintasMostradas().find((id) => id === guardado) ?? "inicio";
}

// Reading shows "inicio" (or "convertir" when that was chosen last); the
// other modes show their own tab.
export function cintaElegida(p: Pestana, elegida: IdCinta): IdCinta {
  if (p.modo === "leer") return elegida === "convertir" ? "convertir" : "inicio";
  return p.modo;
}

// A composition has no document of its own: only the organizer applies.
export function cintaDesactivada(p: Pestana, id: IdCinta): boolean {
  return p.id === null && id !== "organizar";
}

export interface EstadoHerramienta {
  desactivada?: boolean;
  pulsada?: boolean;
}

// What of the page beyond the tab decides the tools' states.
export interface EntornoCinta {
  lateral: boolean;
  colocando: boolean;
  mostrarLugares: boolean;
  panelFirmas: boolean;
  convirtiendo: boolean;
  herramientaEditar: HerramientaEditar | null;
}

// A tool without an entry is enabled and not a toggle.
export function estadosHerramientas(p: Pestana, entorno: EntornoCinta): Partial<Record<IdHerramienta, EstadoHerramienta>> {
  const lista = p.organizar;
  const firmar = p.firmar;
  const sinDocumento = p.id === null;
  const sinSeleccion = { desactivada: !lista || lista.seleccion.length === 0 };
  const sinPaginas = { desactivada: !lista || lista.paginas.length === 0 };
  const exportar = { desactivada: sinDocumento || entorno.convirtiendo };
  return {
    miniaturas: { pulsada: entorno.lateral },
    buscar: { desactivada: sinDocumento },
    ...estadosEditar(p, entorno.herramientaEditar),
    rotarIzq: sinSeleccion,
    rotarDer: sinSeleccion,
    borrar: sinSeleccion,
    extraer: sinSeleccion,
    separar: sinPaginas,
    guardar: sinPaginas,
    deshacer: { desactivada: !lista || lista.pasado.length === 0 },
    rehacer: { desactivada: !lista || lista.futuro.length === 0 },
    colocar: { pulsada: entorno.colocando },
    lugares: { pulsada: entorno.mostrarLugares },
    quitarTodas: { desactivada: !firmar?.colocadas.length },
    guardarFirmado: { desactivada: !firmar?.colocadas.length },
    deshacerFirmas: { desactivada: !firmar?.pasado.length },
    rehacerFirmas: { desactivada: !firmar?.futuro.length },
    verificarFirmas: { pulsada: entorno.panelFirmas },
    firmaDigital: { desactivada: sinDocumento },
    aWord: exportar,
    aImagenes: exportar,
    aTexto: exportar,
    aPdf: { desactivada: entorno.convirtiendo },
  };
}

function estadosEditar(p: Pestana, actual: HerramientaEditar | null): Partial<Record<IdHerramienta, EstadoHerramienta>> {
  const r = p.info ? restricciones(p.info) : null;
  const estados: Partial<Record<IdHerramienta, EstadoHerramienta>> = {};
  for (const h of HERRAMIENTAS_EDITAR) {
    const prohibida = r === null || (esDeMarca(h) ? r.marcas !== null : r.contenido !== null);
    estados[h] = { desactivada: prohibida, pulsada: actual === h };
  }
  estados.deshacerEdicion = { desactivada: !p.editar || p.editar.pasado.length === 0 };
  estados.rehacerEdicion = { desactivada: !p.editar || p.editar.futuro.length === 0 };
  estados.guardarEditado = { desactivada: !hayEdiciones(p.editar) };
  return estados;
}
