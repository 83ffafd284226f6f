// The ribbon: its tabs, each with tools in groups; a separator is drawn where
// the group changes. Only tabs that hold tools are shown.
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
    { id: "guardarFirmado", grupo: 4, principal: true },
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

export const ORDEN_CINTA: IdCinta[] = ["inicio", "organizar", "firmar", "editar", "convertir"];

export function cintasMostradas(): IdCinta[] {
  return ORDEN_CINTA.filter((id) => CINTA[id].length > 0);
}

export function leerCinta(guardado: string | null): IdCinta {
  return cintasMostradas().find((id) => id === guardado) ?? "inicio";
}
