// How the tabs' titles read, so that no two tabs of different files look the
// same however narrow the strip: a title short of room gives way at its start
// (the strip shows "…" there) and keeps the end that tells it from the others;
// tabs of files with the same name add the folder that tells them apart, and
// documents without a file their number among those of the same title.

import { carpetaParaMostrar, sinControlesBidi } from "./rutas";

// The end a title always keeps: the extension and a few letters before it.
export const FIN_MINIMO = 10;

export interface TituloDePestana {
  // What gives way first, then what stays as long as there is room for it.
  inicio: string;
  fin: string;
  // The folder (or number) that tells apart tabs of the same title; "" when
  // the title alone does.
  aparte: string;
}

interface ConTitulo {
  clave: string;
  ruta: string;
  titulo: string;
}

function prefijoComun(a: readonly string[], b: readonly string[]): number {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i;
}

// Where the title keeps from: where it first differs from the most alike
// other title, but no later than its last FIN_MINIMO characters.
export function partirTitulo(titulo: string, otros: readonly string[]): { inicio: string; fin: string } {
  const letras = Array.from(titulo);
  let comun = 0;
  for (const otro of otros) if (otro !== titulo) comun = Math.max(comun, prefijoComun(letras, Array.from(otro)));
  const corte = Math.max(0, Math.min(letras.length - FIN_MINIMO, comun));
  return { inicio: letras.slice(0, corte).join(""), fin: letras.slice(corte).join("") };
}

function carpetas(ruta: string): string[] {
  return ruta.split(/[/\\]/).slice(0, -1);
}

// The nearest folder of `ruta` that is not the folder at the same depth of
// any of `otras`; the whole folder when no single one tells them apart.
export function carpetaQueDistingue(ruta: string, otras: readonly string[]): string {
  const mias = carpetas(ruta);
  const suyas = otras.map(carpetas);
  for (let k = 1; k <= mias.length; k++) {
    const nombre = mias[mias.length - k];
    if (nombre !== "" && suyas.every((s) => s[s.length - k] !== nombre)) return sinControlesBidi(nombre);
  }
  return sinControlesBidi(carpetaParaMostrar(ruta));
}

// A file's tab names the folder that tells it from the other files of its
// name; a document without a file, its number among those of its title.
function aparteDe(p: ConTitulo, iguales: readonly ConTitulo[]): string {
  if (p.ruta === "") {
    const orden = iguales.filter((o) => o.ruta === "").findIndex((o) => o.clave === p.clave);
    return orden <= 0 ? "" : String(orden + 1);
  }
  const otras = iguales.filter((o) => o.ruta !== p.ruta).map((o) => o.ruta);
  return otras.length === 0 ? "" : carpetaQueDistingue(p.ruta, otras);
}

export function titulosDePestanas(pestanas: readonly ConTitulo[]): Map<string, TituloDePestana> {
  const titulos = pestanas.map((p) => p.titulo);
  const r = new Map<string, TituloDePestana>();
  for (const p of pestanas) {
    const iguales = pestanas.filter((o) => o.titulo === p.titulo);
    r.set(p.clave, { ...partirTitulo(p.titulo, titulos), aparte: aparteDe(p, iguales) });
  }
  return r;
}

// The whole name, as the window menu and a tooltip give it.
export function tituloEntero(t: TituloDePestana): string {
  return t.aparte === "" ? t.inicio + t.fin : `${t.inicio}${t.fin} — ${t.aparte}`;
}
