// Addresses of the "qelpdf" scheme, through which page images reach the page
// as PNG (never as JSON).
import type { DocId } from "./tipos";

// Windows web views serve custom schemes as a plain-HTTP subdomain of localhost.
export function baseEsquema(agente: string): string {
  return agente.includes("Windows") ? "http://qelpdf.localhost" : "qelpdf://localhost";
}

const base = baseEsquema(typeof navigator === "undefined" ? "" : navigator.userAgent ?? "");

export function urlPagina(doc: DocId, pagina: number, escala: number): string {
  return `${base}/pagina/${doc}/${pagina}?escala=${escala.toFixed(2)}`;
}

export function urlFirma(id: string): string {
  return `${base}/firma/${id}`;
}

export function urlVista(ruta: string, quitarFondo: boolean): string {
  return `${base}/vista?ruta=${encodeURIComponent(ruta)}&fondo=${quitarFondo ? 1 : 0}`;
}
