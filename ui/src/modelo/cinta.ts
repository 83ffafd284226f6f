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
  | "rotarIzq"
  | "rotarDer"
  | "borrar"
  | "insertar"
  | "extraer"
  | "separar"
  | "juntar"
  | "deshacer"
  | "rehacer"
  | "guardar";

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
  firmar: [],
  editar: [],
  convertir: [],
};

export const ORDEN_CINTA: IdCinta[] = ["inicio", "organizar", "firmar", "editar", "convertir"];

export function cintasMostradas(): IdCinta[] {
  return ORDEN_CINTA.filter((id) => CINTA[id].length > 0);
}

export function leerCinta(guardado: string | null): IdCinta {
  return cintasMostradas().find((id) => id === guardado) ?? "inicio";
}
