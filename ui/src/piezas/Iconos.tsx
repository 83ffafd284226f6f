// Line icons drawn in the text colour; decorative, hidden from screen readers.
const TRAZOS = {
  abrir: "M3 7h6l2 2h10v10H3z M3 7V5h6",
  imprimir: "M7 9V3h10v6 M5 9h14v7h-3 M8 14h8v7H8z",
  buscar: "M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13z M15.5 15.5L21 21",
  alejar: "M5 12h14",
  acercar: "M5 12h14 M12 5v14",
  ajustar: "M3 12h18 M7 8l-4 4l4 4 M17 8l4 4l-4 4",
  miniaturas: "M3 4h18v16H3z M9 4v16",
  casa: "M3 11l9-7l9 7 M5 10v10h14V10",
  documento: "M6 3h8l4 4v14H6z M14 3v4h4",
  agregarTexto: "M5 6V4h12v2 M11 4v14 M8 18h6 M18 14v6 M15 17h6",
  editarTexto: "M4 6h10 M4 10h8 M4 14h5 M13 19l1-4l6-6l3 3l-6 6z",
  tapar: "M4 7h16v10H4z M4 12h16 M8 7v10 M12 7v10 M16 7v10",
  resaltar: "M9 15l-3 3h5l1-1 M9 15l8-8l3 3l-8 8z M4 21h16",
  subrayar: "M7 4v7a5 5 0 0 0 10 0V4 M5 20h14",
  tachar: "M16 6a4 3 0 0 0-8 1c0 4 8 3 8 7a4 3 0 0 1-8 1 M4 12h16",
  rectangulo: "M4 6h16v12H4z",
  linea: "M5 19L19 5",
  flecha: "M5 19L19 5 M11 5h8v8",
  lapiz: "M4 20l1-5L16 4l4 4L9 19z M14 6l4 4",
  nota: "M4 4h16v12H9l-5 4z",
  anotar: "M4 4h16v12H9l-5 4z M8 9h8 M8 12h5",
  deshacerEdicion: "M9 14L4 9l5-5 M4 9h11a5 5 0 0 1 0 10h-3",
  rehacerEdicion: "M15 14l5-5l-5-5 M20 9H9a5 5 0 0 0 0 10h3",
  guardarEditado: "M5 4h11l3 3v13H5z M8 4v5h7V4 M8 20v-6h8v6",
  guardarComo: "M5 3h11l3 3v15H5z M8 3v5h7V3 M8 21v-7h8v7",
  guardar: "M5 3h11l3 3v15H5z M8 3v5h7V3 M8 21v-7h8v7",
  rotarIzq: "M4 4v5h5 M4.5 9A8 8 0 1 1 6 17",
  rotarDer: "M20 4v5h-5 M19.5 9A8 8 0 1 0 18 17",
  borrar: "M4 7h16 M9 7V4h6v3 M6 7l1 14h10l1-14",
  insertar: "M6 3h8l4 4v14H6z M12 10v8 M8 14h8",
  extraer: "M6 3h8l4 4v14H6z M12 9v8 M8.5 13.5L12 17l3.5-3.5",
  separar: "M4 4h7v16H4z M13 4h7v16h-7z",
  juntar: "M3 5h7v14H3z M14 5h7v14h-7z M10 12h4",
  deshacer: "M9 14L4 9l5-5 M4 9h10a6 6 0 0 1 0 12h-3",
  rehacer: "M15 14l5-5l-5-5 M20 9H10a6 6 0 0 0 0 12h3",
  organizar: "M3 3h7v7H3z M14 3h7v7h-7z M3 14h7v7H3z M14 14h7v7h-7z",
  rotar: "M20 4v5h-5 M19.5 9A8 8 0 1 0 18 17",
  colocar: "M4 20h16 M6 16c2-6 4-9 5-6s-1 6 2 4s3-6 5-5",
  dibujar: "M4 20l4-1L19 8l-3-3L5 16z M14 7l3 3",
  importar: "M4 4h16v16H4z M4 16l5-5l4 4l3-3l4 4 M15 8.5a1 1 0 1 0 0 .1",
  iniciales: "M4 3h12v18H4z M8 3v0 M12 15h8v6h-8z",
  lugares: "M4 18h16 M8 14l-3 4 M12 4v8 M9 9l3 3l3-3",
  deshacerFirmas: "M9 7L4 12l5 5 M4 12h10a6 6 0 0 1 0 12",
  rehacerFirmas: "M15 7l5 5l-5 5 M20 12H10a6 6 0 0 0 0 12",
  quitarTodas: "M5 7h14 M9 7V4h6v3 M7 7l1 13h8l1-13",
  guardarFirmado: "M5 3h11l3 3v15H5z M8 3v6h8V3 M8 17c2-3 3-3 4-1s2 1 4-1",
  firmaDigital: "M6 3h8l4 4v5 M14 3v4h4 M6 3v18h6 M16 14a3 3 0 1 1 0 6a3 3 0 0 1 0-6z M14 19.5L13 23l3-1.5l3 1.5l-1-3.5",
  verificarFirmas: "M12 3l8 3v6c0 4.5-3.5 8-8 9c-4.5-1-8-4.5-8-9V6z M8.5 12l2.5 2.5l4.5-5",
  aWord: "M6 3h8l4 4v14H6z M14 3v4h4 M8 11l1.5 6l2.5-5l2.5 5l1.5-6",
  aImagenes: "M4 5h16v14H4z M4 16l5-5l4 4l3-3l4 4 M15 9.5a1 1 0 1 0 0.01 0",
  aTexto: "M6 3h8l4 4v14H6z M14 3v4h4 M9 12h6 M9 15h6 M9 18h4",
  aPdf: "M6 3h8l4 4v14H6z M14 3v4h4 M12 10v7 M9 14l3 3l3-3",
} as const;

export type NombreIcono = keyof typeof TRAZOS;

export function Icono({ nombre }: { nombre: NombreIcono }) {
  return (
    <svg class="icono" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
      <path d={TRAZOS[nombre]} fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
