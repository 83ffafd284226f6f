// The ribbon: its tabs, each with tools in groups; a separator is drawn where
// the group changes. Only tabs that hold tools are shown.
export type IdCinta = "inicio" | "organizar" | "firmar" | "editar" | "convertir";

export type IdHerramienta =
  | "abrir"
  | "imprimir"
  | "buscar"
  | "alejar"
  | "acercar"
  | "ajustar"
  | "miniaturas"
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
    { id: "imprimir", grupo: 0 },
    { id: "buscar", grupo: 1 },
    { id: "alejar", grupo: 2 },
    { id: "acercar", grupo: 2 },
    { id: "ajustar", grupo: 2 },
    { id: "miniaturas", grupo: 3 },
  ],
  organizar: [],
  firmar: [],
  editar: [],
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
