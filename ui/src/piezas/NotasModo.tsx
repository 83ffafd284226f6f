// The notes of a working mode (what the document allows, placing by a click):
// a bar under the page column, which gives up its bottom to them, as it does
// to the bars above it: a note never covers the page, and the pages above it
// stay where they are when it comes or goes.
export function NotasModo({ notas }: { notas: readonly string[] }) {
  return (
    <div class="notas-modo" role="status">
      {notas.map((texto) => (
        <p key={texto} class="nota-modo">
          {texto}
        </p>
      ))}
    </div>
  );
}
