// The notes of a working mode (what the document allows, placing by a click):
// over the bottom of the page column, so that they never push the pages, and
// letting the pointer through to the page under them.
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
