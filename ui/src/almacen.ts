// The page's local storage. Every key begins with "qel-pdf."; a value that
// does not read cleanly gives the key's default, and storage that cannot be
// used at all behaves as empty.

export const CLAVES = {
  idioma: "qel-pdf.idioma",
  recientes: "qel-pdf.recientes",
  cinta: "qel-pdf.cinta",
  actualizar: "qel-pdf.actualizar",
  editarPreferencias: "qel-pdf.editar-preferencias",
  firmaPreferencias: "qel-pdf.firma-preferencias",
  firmaActiva: "qel-pdf.firma-activa",
} as const;

export interface Almacen {
  leer(clave: string): string | null;
  escribir(clave: string, valor: string): void;
}

export function almacenDe(storage: Pick<Storage, "getItem" | "setItem"> | null | undefined): Almacen {
  return {
    leer(clave) {
      try {
        return storage ? storage.getItem(clave) : null;
      } catch {
        return null;
      }
    },
    escribir(clave, valor) {
      try {
        storage?.setItem(clave, valor);
      } catch {
        // A full or refused storage only loses the preference, never the work.
      }
    },
  };
}

export function almacenDelNavegador(): Almacen {
  try {
    return almacenDe(typeof localStorage === "undefined" ? null : localStorage);
  } catch {
    return almacenDe(null);
  }
}
