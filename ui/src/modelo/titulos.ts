// How the tabs' titles read, so that no two tabs of different files look the
// same however narrow the strip: a title short of room keeps the piece that
// tells it from the others wherever that piece lies (at the start, in the
// middle or at the end) and lets the rest give way around it, with "…" where
// something was left out (`recortarTitulo`); tabs of files with the same name
// add the folder that tells them apart, and documents without a file their
// number among those of the same title.

import { carpetaParaMostrar, sinControlesBidi } from "./rutas";

// A shared start or end shorter than this is not worth an ellipsis of its
// own: it stays with the piece that tells the title apart.
const PIEZA_MINIMA = 4;
// How far the kept piece grows to take in the rest of a word it cuts.
const PALABRA_MAXIMA = 12;

export interface PartesDeTitulo {
  // What gives way first, what gives way next, and what stays in between.
  inicio: string;
  medio: string;
  fin: string;
}

export interface TituloDePestana extends PartesDeTitulo {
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

function sufijoComun(a: readonly string[], b: readonly string[]): number {
  let i = 0;
  while (i < a.length && i < b.length && a[a.length - 1 - i] === b[b.length - 1 - i]) i++;
  return i;
}

// Letters and digits are kinds of their own: a number beside a word ends it.
function clase(letra: string | undefined): "letra" | "cifra" | null {
  if (letra === undefined) return null;
  if (/\p{N}/u.test(letra)) return "cifra";
  return /\p{L}/u.test(letra) ? "letra" : null;
}

// The characters of `letras` that differ from `otro`, as [desde, hasta).
// When one name is the other with something put in, what was put in may be
// read at several places ("veinte-signed" + "-signed" or "-signed" +
// "-signed"): the span covers all of them. Where nothing was put in (the
// shorter name), it is the place where the other has more, with a character
// on each side.
function diferencia(letras: readonly string[], otro: readonly string[]): [number, number] {
  const n = letras.length;
  const p = prefijoComun(letras, otro);
  const s = sufijoComun(letras, otro);
  const corta = Math.min(n, otro.length);
  if (p + s <= corta) return [p, n - s];
  const desde = Math.min(p, corta - s);
  const hasta = Math.max(p, corta - s) + Math.max(0, n - otro.length);
  if (desde < hasta) return [desde, hasta];
  return [Math.max(0, desde - 1), Math.min(n, desde + 1)];
}

// The kept piece takes in the rest of the words it cuts through; a piece of
// punctuation alone ("-") takes in the words on both sides.
function ensanchar(letras: readonly string[], desde: number, hasta: number): [number, number] {
  const soloSignos = letras.slice(desde, hasta).every((l) => clase(l) === null);
  const izquierda = soloSignos ? clase(letras[desde - 1]) : clase(letras[desde]);
  let d = desde;
  while (izquierda !== null && d > 0 && desde - d < PALABRA_MAXIMA && clase(letras[d - 1]) === izquierda) d--;
  const derecha = soloSignos ? clase(letras[hasta]) : clase(letras[hasta - 1]);
  let h = hasta;
  while (derecha !== null && h < letras.length && h - hasta < PALABRA_MAXIMA && clase(letras[h]) === derecha) h++;
  return [d, h];
}

// Where the title keeps its piece: one that holds a difference from every
// other title, the smallest such (the differences from the most alike
// titles), grown to whole words; a shared start or end too short to give way
// stays with it.
export function partirTitulo(titulo: string, otros: readonly string[]): PartesDeTitulo {
  const letras = Array.from(titulo);
  const n = letras.length;
  const diferencias = otros.filter((o) => o !== titulo).map((o) => diferencia(letras, Array.from(o)));
  if (diferencias.length === 0) return { inicio: "", medio: titulo, fin: "" };
  // The last start and the first end of the differences: a piece from
  // before the one to after the other meets every difference.
  const ultimoDesde = Math.max(...diferencias.map(([d]) => d));
  const primerHasta = Math.min(...diferencias.map(([, h]) => h));
  let [desde, hasta] = ultimoDesde < primerHasta ? [ultimoDesde, primerHasta] : [primerHasta - 1, ultimoDesde + 1];
  [desde, hasta] = ensanchar(letras, desde, hasta);
  if (desde < PIEZA_MINIMA) desde = 0;
  if (n - hasta < PIEZA_MINIMA) hasta = n;
  return {
    inicio: letras.slice(0, desde).join(""),
    medio: letras.slice(desde, hasta).join(""),
    fin: letras.slice(hasta).join(""),
  };
}

const PUNTOS = "…";

// Pieces joined with "…" where something was left out, without a space
// beside it (a space there reads as one in the name).
function unir(...trozos: string[]): string {
  return trozos.join("").replace(/ *… */g, PUNTOS);
}

// What a tab shows of its title in the room it has, `cabe` saying whether a
// text fits: the whole title when it fits; else the shared start gives way
// from its end ("contr…-digital-firmado.pdf"), down to its first letter;
// then the shared end from its start, extension and all
// ("c…-digital-…mado.pdf", "c…-digital-…"); then the piece that tells it
// apart, from its end.
export function recortarTitulo(p: PartesDeTitulo, cabe: (texto: string) => boolean): string {
  const entero = p.inicio + p.medio + p.fin;
  if (cabe(entero)) return entero;
  const inicio = Array.from(p.inicio);
  const medio = Array.from(p.medio);
  const fin = Array.from(p.fin);
  for (let k = inicio.length - 1; k >= 1; k--) {
    const texto = unir(inicio.slice(0, k).join(""), PUNTOS, p.medio, p.fin);
    if (cabe(texto)) return texto;
  }
  const antes = inicio.length > 0 ? unir(inicio[0], PUNTOS) : "";
  // The extension goes whole or not at all: "….pdf", never "…df".
  const punto = fin.lastIndexOf(".");
  const extension = punto >= 0 && fin.length - punto <= 5 ? fin.length - punto : 1;
  const quedan = fin.length === 0 ? [] : [...Array.from({ length: Math.max(0, fin.length - extension) }, (_, i) => fin.length - 1 - i), 0];
  for (const j of quedan) {
    const texto = unir(antes, p.medio, PUNTOS, fin.slice(fin.length - j).join(""));
    if (cabe(texto)) return texto;
  }
  for (let m = medio.length - 1; m >= 2; m--) {
    const texto = unir(antes, medio.slice(0, m).join(""), PUNTOS);
    if (cabe(texto)) return texto;
  }
  return unir(antes, medio.slice(0, 1).join(""), PUNTOS);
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

// The organizer's label for the pages of each source document: its title,
// and when another source has the same title, the folder that tells them
// apart ("informe.pdf — Descargas").
export function etiquetasDeFuentes(fuentes: readonly ConTitulo[]): Map<string, string> {
  const titulos = titulosDePestanas(fuentes);
  return new Map(fuentes.map((f) => [f.clave, tituloEntero(titulos.get(f.clave)!)]));
}

// The whole name, as the window menu and a tooltip give it.
export function tituloEntero(t: TituloDePestana): string {
  const titulo = t.inicio + t.medio + t.fin;
  return t.aparte === "" ? titulo : `${titulo} — ${t.aparte}`;
}
