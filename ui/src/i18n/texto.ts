// `traducir`: the page's only way to a visible text. The table, the language
// and the platform are settled once per page load; the running page never
// switches language.
import { almacenDelNavegador, CLAVES } from "../almacen";
import { plataformaDeAgente, rasgos, type Plataforma } from "../plataforma";
import { idiomaEfectivo, leerAjusteIdioma, tablaDe, type Idioma } from "./catalogo";
import { en } from "./en";
import { es } from "./es";
import { reescribirGlifos } from "./glifos";

export type Valores = Record<string, string | number>;

function valorDe(valores: Valores | undefined, nombre: string): string | number | undefined {
  return valores && Object.prototype.hasOwnProperty.call(valores, nombre) ? valores[nombre] : undefined;
}

// A text that writes a count agrees with it: "{n:página|páginas}" reads its
// first form when n is 1 and its second otherwise, in Spanish as in English
// (0 and 2 alike take the plural). The forms may hold placeholders of their
// own, but no other choice; without a value the choice stays as written.
const ELECCION = /\{(\w+):((?:[^{}|]|\{\w+\})*)\|((?:[^{}|]|\{\w+\})*)\}/g;

export function traducirCon(tabla: Map<string, string>, plataforma: Plataforma, clave: string, valores?: Valores): string {
  const textosPc = rasgos(plataforma).textosPc;
  const variante = textosPc ? tabla.get(clave + "@pc") : undefined;
  const base = variante ?? tabla.get(clave) ?? clave;
  const elegido = base.replace(ELECCION, (marca, nombre: string, uno: string, varios: string) => {
    const v = valorDe(valores, nombre);
    return v === undefined ? marca : Number(v) === 1 ? uno : varios;
  });
  const lleno = elegido.replace(/\{(\w+)\}/g, (marca, nombre: string) => {
    const v = valorDe(valores, nombre);
    return v === undefined ? marca : String(v);
  });
  return textosPc ? reescribirGlifos(lleno) : lleno;
}

function agente(): string {
  return typeof navigator === "undefined" ? "" : navigator.userAgent ?? "";
}

function idiomaDelNavegador(): string {
  return typeof navigator === "undefined" ? "" : navigator.language ?? "";
}

export const idioma: Idioma = idiomaEfectivo(
  leerAjusteIdioma(almacenDelNavegador().leer(CLAVES.idioma)),
  idiomaDelNavegador(),
);

const tabla = tablaDe(idioma, es, en);
let plataforma: Plataforma = plataformaDeAgente(agente());

export function fijarPlataforma(p: Plataforma): void {
  plataforma = p;
}

export function plataformaActual(): Plataforma {
  return plataforma;
}

export function idiomaDelSistema(): Idioma {
  return idiomaEfectivo("sistema", idiomaDelNavegador());
}

export function traducir(clave: string, valores?: Valores): string {
  return traducirCon(tabla, plataforma, clave, valores);
}
