// The native menu bar, described as a table and sent to the shell whole. The
// shell shows accelerators but binds none: the page sees every key first and
// runs an item's action itself (see `atajoDe`).
import type { AjusteIdioma } from "./i18n/catalogo";
import { traducir } from "./i18n/texto";
import { rasgos, type Plataforma } from "./plataforma";

export type Predefinido =
  | "Separator"
  | "Services"
  | "Hide"
  | "HideOthers"
  | "ShowAll"
  | "Cut"
  | "Copy"
  | "Paste"
  | "SelectAll"
  | "Fullscreen"
  | "Minimize"
  | "CloseWindow";

export type ItemMenu =
  | { titulo: string; items: ItemMenu[] }
  | { predef: Predefinido; texto?: string }
  | { id: IdMenu; texto: string; atajo?: string; marcado?: boolean }
  | { id: IdDocumento; texto: string; atajo?: undefined };

// The window menu lists the open documents by their whole names; choosing one
// shows its tab.
export type IdDocumento = `pestana:${string}`;
const PREFIJO_DOCUMENTO = "pestana:";

export function idDocumento(clave: string): IdDocumento {
  return `${PREFIJO_DOCUMENTO}${clave}`;
}

export function claveDeDocumento(id: string): string | null {
  return id.startsWith(PREFIJO_DOCUMENTO) ? id.slice(PREFIJO_DOCUMENTO.length) : null;
}

export interface DocumentoMenu {
  clave: string;
  texto: string;
}

export type IdMenu =
  | "acerca"
  | "buscarActualizaciones"
  | "idiomaSistema"
  | "idiomaEs"
  | "idiomaEn"
  | "salir"
  | "abrir"
  | "convertirWord"
  | "convertirImagenes"
  | "convertirTexto"
  | "convertirAPdf"
  | "cintaInicio"
  | "cintaConvertir"
  | "imprimir"
  | "cerrar"
  | "buscar"
  | "acercar"
  | "alejar"
  | "ajustar"
  | "lateral"
  | "juntar"
  | "guardarComo"
  | "deshacer"
  | "rehacer"
  | "organizar"
  | "cintaFirmar"
  | "dibujarFirma"
  | "importarFirma"
  | "lugaresFirma"
  | "guardarFirmado"
  | "cintaEditar"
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
  | "guardarEditado"
  | "firmaDigital"
  | "verificarFirmas";

const TEXTO_SISTEMA: Record<Predefinido, string | null> = {
  Separator: null,
  Services: "servicios",
  Hide: "ocultar",
  HideOthers: "ocultarOtros",
  ShowAll: "mostrarTodo",
  Cut: "cortar",
  Copy: "copiar",
  Paste: "pegar",
  SelectAll: "seleccionarTodo",
  Fullscreen: "pantallaCompleta",
  Minimize: "minimizar",
  CloseWindow: "cerrarVentana",
};

function sistema(predef: Predefinido): ItemMenu {
  const clave = TEXTO_SISTEMA[predef];
  return clave === null ? { predef } : { predef, texto: traducir(`menu.sistema.${clave}`, { app: traducir("app.nombre") }) };
}

const SEPARADOR: ItemMenu = { predef: "Separator" };

function item(id: IdMenu, atajo?: string, marcado?: boolean): ItemMenu {
  const r: ItemMenu = { id, texto: traducir(`menu.${id}`) };
  if (atajo !== undefined) r.atajo = atajo;
  if (marcado !== undefined) r.marcado = marcado;
  return r;
}

export function tablaMenus(ajuste: AjusteIdioma, documentos: readonly DocumentoMenu[] = []): ItemMenu[] {
  return [
    {
      titulo: traducir("app.nombre"),
      items: [
        item("acerca"),
        {
          titulo: traducir("menu.idioma"),
          items: [
            item("idiomaSistema", undefined, ajuste === "sistema"),
            item("idiomaEs", undefined, ajuste === "es"),
            item("idiomaEn", undefined, ajuste === "en"),
          ],
        },
        item("buscarActualizaciones"),
        SEPARADOR,
        sistema("Services"),
        SEPARADOR,
        sistema("Hide"),
        sistema("HideOthers"),
        sistema("ShowAll"),
        SEPARADOR,
        item("salir", "CmdOrCtrl+Q"),
      ],
    },
    {
      titulo: traducir("menu.archivo"),
      items: [
        item("abrir", "CmdOrCtrl+O"),
        item("juntar", "CmdOrCtrl+Shift+J"),
        SEPARADOR,
        item("guardarComo", "CmdOrCtrl+Shift+S"),
        SEPARADOR,
        item("convertirWord"),
        item("convertirImagenes"),
        item("convertirTexto"),
        item("convertirAPdf"),
        SEPARADOR,
        item("imprimir", "CmdOrCtrl+P"),
        SEPARADOR,
        item("cerrar", "CmdOrCtrl+W"),
      ],
    },
    {
      titulo: traducir("menu.edicion"),
      items: [
        item("deshacer", "CmdOrCtrl+Z"),
        item("rehacer", "CmdOrCtrl+Shift+Z"),
        SEPARADOR,
        sistema("Cut"),
        sistema("Copy"),
        sistema("Paste"),
        sistema("SelectAll"),
        SEPARADOR,
        item("buscar", "CmdOrCtrl+F"),
      ],
    },
    {
      titulo: traducir("menu.ver"),
      items: [
        item("acercar", "CmdOrCtrl+Plus"),
        item("alejar", "CmdOrCtrl+-"),
        item("ajustar", "CmdOrCtrl+0"),
        SEPARADOR,
        item("lateral"),
        SEPARADOR,
        item("cintaInicio", "CmdOrCtrl+Alt+1"),
        item("organizar", "CmdOrCtrl+Alt+O"),
        item("cintaFirmar", "CmdOrCtrl+Alt+S"),
        item("cintaEditar", "CmdOrCtrl+Alt+E"),
        item("cintaConvertir", "CmdOrCtrl+Alt+C"),
        SEPARADOR,
        sistema("Fullscreen"),
      ],
    },
    {
      titulo: traducir("menu.firmar"),
      items: [
        item("dibujarFirma"),
        item("importarFirma"),
        item("lugaresFirma"),
        SEPARADOR,
        item("guardarFirmado"),
        SEPARADOR,
        item("firmaDigital"),
        item("verificarFirmas"),
      ],
    },
    {
      titulo: traducir("menu.editarPdf"),
      items: [
        item("agregarTexto", "CmdOrCtrl+Alt+T"),
        item("editarTexto"),
        item("tapar"),
        SEPARADOR,
        item("resaltar"),
        item("subrayar"),
        item("tachar"),
        SEPARADOR,
        item("rectangulo"),
        item("linea"),
        item("flecha"),
        item("lapiz"),
        item("nota"),
        SEPARADOR,
        item("guardarEditado"),
      ],
    },
    {
      titulo: traducir("menu.ventana"),
      items: [
        sistema("Minimize"),
        sistema("CloseWindow"),
        ...(documentos.length > 0 ? [SEPARADOR] : []),
        ...documentos.map((d): ItemMenu => ({ id: idDocumento(d.clave), texto: d.texto })),
      ],
    },
  ];
}

const SOLO_MAC: Predefinido[] = ["Services", "Hide", "HideOthers", "ShowAll", "Fullscreen"];

// Off macOS the items that only make sense there go, and with them every
// separator left leading, doubled or trailing.
export function filtrarMenus(items: readonly ItemMenu[]): ItemMenu[] {
  const r: ItemMenu[] = [];
  for (const it of items) {
    if ("predef" in it && SOLO_MAC.includes(it.predef)) continue;
    if ("predef" in it && it.predef === "Separator") {
      const previo = r[r.length - 1];
      if (!previo || ("predef" in previo && previo.predef === "Separator")) continue;
    }
    r.push("items" in it ? { titulo: it.titulo, items: filtrarMenus(it.items) } : it);
  }
  const ultimo = r[r.length - 1];
  if (ultimo && "predef" in ultimo && ultimo.predef === "Separator") r.pop();
  return r;
}

export function menusPara(plataforma: Plataforma, ajuste: AjusteIdioma, documentos: readonly DocumentoMenu[] = []): ItemMenu[] {
  const tabla = tablaMenus(ajuste, documentos);
  return rasgos(plataforma).menuSistemaCompleto ? tabla : filtrarMenus(tabla);
}

// A key press as an accelerator would name it, or null when it has no Cmd or
// Ctrl. Letters are compared in upper case; "+" is "Plus"; Shift is part of
// the name only for letters and digits, since on most layouts it is what
// produces "+" and other symbols.
export interface Tecla {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function atajoDe(e: Tecla, plataforma: Plataforma): string | null {
  const cmd = plataforma === "macos" ? e.metaKey : e.ctrlKey;
  if (!cmd) return null;
  let tecla = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  if (tecla === "+") tecla = "Plus";
  const alfanumerica = /^[A-Z0-9]$/.test(tecla);
  const partes = ["CmdOrCtrl"];
  if (e.altKey) partes.push("Alt");
  if (e.shiftKey && alfanumerica) partes.push("Shift");
  partes.push(tecla);
  return partes.join("+");
}

export function itemsConAtajo(items: readonly ItemMenu[]): Map<string, IdMenu> {
  const r = new Map<string, IdMenu>();
  for (const it of items) {
    if ("items" in it) for (const [k, v] of itemsConAtajo(it.items)) r.set(k, v);
    else if ("id" in it && it.atajo) r.set(it.atajo, it.id);
  }
  return r;
}
