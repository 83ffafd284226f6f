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
} as const;

export type NombreIcono = keyof typeof TRAZOS;

export function Icono({ nombre }: { nombre: NombreIcono }) {
  return (
    <svg class="icono" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
      <path d={TRAZOS[nombre]} fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
