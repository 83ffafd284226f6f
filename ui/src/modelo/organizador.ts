// What the tab record keeps of the page organizer: the list of page references
// it would write, with its selection and history. A tab has unsaved page
// changes while that list differs from its own document's pages in order.
import type { DocId, DocInfo, PaginaRef } from "../tipos";

export interface EstadoOrganizador {
  paginas: PaginaRef[];
  seleccion: number[];
  ancla: number | null;
  pasado: PaginaRef[][];
  futuro: PaginaRef[][];
}

export function normalizarGiro(r: number): number {
  return ((r % 360) + 360) % 360;
}

export function listasIguales(a: readonly PaginaRef[], b: readonly PaginaRef[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (p, i) => p.doc === b[i].doc && p.page === b[i].page && normalizarGiro(p.rotacion) === normalizarGiro(b[i].rotacion),
    )
  );
}

// Every page of the document in order, unrotated; a composition without a
// document of its own starts from nothing.
export function listaPropia(id: DocId | null, info: DocInfo | undefined): PaginaRef[] {
  if (id === null || !info) return [];
  return Array.from({ length: info.page_count }, (_, page) => ({ doc: id, page, rotacion: 0 }));
}
