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
