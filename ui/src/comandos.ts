// The command client: one thin wrapper per back-end command, with the argument
// keys the back end decodes by name. Each returns the bridge's promise as it is:
// the result, or the rejection value exactly as the command produced it.
import type { Qel } from "./puente";
import type { Avance, DocId, DocInfo, OpenOutcome, OutlineItem, PaginaRef, RectPt, SearchHit } from "./tipos";

export type AlAvanzar = (avance: Avance) => void;

export function clienteComandos(qel: Qel) {
  const llamar = <T>(nombre: string, args?: Record<string, unknown>) => qel.invoke<T>(nombre, args);
  const canal = (alAvanzar: AlAvanzar) => qel.canal<Avance>(alAvanzar);
  return {
    abrir_documento: (ruta: string) => llamar<OpenOutcome>("abrir_documento", { ruta }),
    desbloquear: (id: DocId, contrasena: string) => llamar<boolean>("desbloquear", { id, contrasena }),
    info_documento: (id: DocId) => llamar<DocInfo>("info_documento", { id }),
    indice: (id: DocId) => llamar<OutlineItem[]>("indice", { id }),
    buscar: (id: DocId, texto: string) => llamar<SearchHit[]>("buscar", { id, texto }),
    cerrar_documento: (id: DocId) => llamar<null>("cerrar_documento", { id }),
    imprimir: (id: DocId, contrasena: string | null) => llamar<null>("imprimir", { id, contrasena }),
    guardar_copia: (id: DocId, destino: string) => llamar<null>("guardar_copia", { id, destino }),
    componer: (paginas: PaginaRef[], destino: string) => llamar<null>("componer", { paginas, destino }),
    separar: (grupos: PaginaRef[][], carpeta: string, base: string) =>
      llamar<{ rutas: string[]; error: unknown }>("separar", { grupos, carpeta, base }),
    marcar_cambios: (hay: boolean) => llamar<null>("marcar_cambios", { hay }),
    existe: (ruta: string) => llamar<boolean>("existe", { ruta }),
    archivos_pendientes: () => llamar<string[]>("archivos_pendientes"),
    lugares_firma: (id: DocId, desde: number, hasta: number) =>
      llamar<unknown[]>("lugares_firma", { id, desde, hasta }),
    firmas_listar: () => llamar<unknown[]>("firmas_listar"),
    firmas_guardar_dibujo: (nombre: string, png: number[]) => llamar<unknown>("firmas_guardar_dibujo", { nombre, png }),
    firmas_importar: (ruta: string, nombre: string, quitarFondo: boolean) =>
      llamar<unknown>("firmas_importar", { ruta, nombre, quitarFondo }),
    firmas_renombrar: (id: string, nombre: string) => llamar<unknown>("firmas_renombrar", { id, nombre }),
    firmas_borrar: (id: string) => llamar<null>("firmas_borrar", { id }),
    firmar: (id: DocId, estampas: unknown[], textos: unknown[], destino: string) =>
      llamar<"incremental" | "contenido">("firmar", { id, estampas, textos, destino }),
    bloques_texto: (id: DocId, pagina: number) => llamar<unknown[]>("bloques_texto", { id, pagina }),
    color_fondo: (id: DocId, pagina: number, rect: RectPt) =>
      llamar<[number, number, number]>("color_fondo", { id, pagina, rect }),
    seleccion_texto: (id: DocId, pagina: number, a: [number, number], b: [number, number]) =>
      llamar<number[][]>("seleccion_texto", { id, pagina, a, b }),
    editar: (id: DocId, ediciones: unknown, destino: string) => llamar<unknown>("editar", { id, ediciones, destino }),
    disponer_bloque: (id: DocId, bloque: unknown) => llamar<unknown>("disponer_bloque", { id, bloque }),
    convertir_a_word: (id: DocId, destino: string, alAvanzar: AlAvanzar) =>
      llamar<null>("convertir_a_word", { id, destino, avance: canal(alAvanzar) }),
    convertir_a_texto: (id: DocId, destino: string, alAvanzar: AlAvanzar) =>
      llamar<number>("convertir_a_texto", { id, destino, avance: canal(alAvanzar) }),
    convertir_a_imagenes: (id: DocId, opciones: unknown, alAvanzar: AlAvanzar) =>
      llamar<string[]>("convertir_a_imagenes", { id, opciones, avance: canal(alAvanzar) }),
    archivos_existentes: (carpeta: string, nombres: string[]) =>
      llamar<string[]>("archivos_existentes", { carpeta, nombres }),
    convertir_a_pdf: (rutas: string[], destino: string, alAvanzar: AlAvanzar) =>
      llamar<unknown>("convertir_a_pdf", { rutas, destino, avance: canal(alAvanzar) }),
    cancelar_conversion: () => llamar<null>("cancelar_conversion"),
    estado_libreoffice: () => llamar<unknown>("estado_libreoffice"),
    descargar_libreoffice: (alAvanzar: AlAvanzar) => llamar<null>("descargar_libreoffice", { avance: canal(alAvanzar) }),
    firma_ajustes: () => llamar<unknown>("firma_ajustes"),
    firma_guardar_ajustes: (nuevos: unknown) => llamar<unknown>("firma_guardar_ajustes", { nuevos }),
    certificado_p12: (ruta: string, contrasena: string) => llamar<unknown>("certificado_p12", { ruta, contrasena }),
    llavero_identidades: () => llamar<unknown[]>("llavero_identidades"),
    pkcs11_bibliotecas: () => llamar<string[]>("pkcs11_bibliotecas"),
    pkcs11_tokens: (modulo: string) => llamar<unknown[]>("pkcs11_tokens", { modulo }),
    pkcs11_certificados: (modulo: string, ranura: number, pin: string) =>
      llamar<unknown[]>("pkcs11_certificados", { modulo, ranura, pin }),
    firmar_digital: (id: DocId, origen: unknown, campo: string | null, apariencia: unknown, destino: string) =>
      llamar<unknown>("firmar_digital", { id, origen, campo, apariencia, destino }),
    verificar_firmas: (id: DocId) => llamar<unknown[]>("verificar_firmas", { id }),
    plataforma: () => llamar<string>("plataforma"),
  };
}

export type Comandos = ReturnType<typeof clienteComandos>;
