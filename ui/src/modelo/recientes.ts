// The recent files: newest first, each path once, at most eight.

export const MAX_RECIENTES = 8;

export function agregarReciente(lista: readonly string[], ruta: string): string[] {
  return [ruta, ...lista.filter((r) => r !== ruta)].slice(0, MAX_RECIENTES);
}

export function quitarReciente(lista: readonly string[], ruta: string): string[] {
  return lista.filter((r) => r !== ruta);
}

export function leerRecientes(guardado: string | null): string[] {
  if (guardado === null) return [];
  let valor: unknown;
  try {
    valor = JSON.parse(guardado);
  } catch {
    return [];
  }
  if (!Array.isArray(valor)) return [];
  const rutas = valor.filter((r): r is string => typeof r === "string" && r !== "");
  return [...new Set(rutas)].slice(0, MAX_RECIENTES);
}
