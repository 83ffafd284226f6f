// The split dialog: one file per page, every N pages, or one per range, with
// the error or the number of files shown as the user types.
import { useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import { Dialogo } from "../piezas/Dialogo";
import { traducir } from "../i18n/texto";
import { cadaN, cadaPagina, leerRangos, type Particion } from "../modelo/organizador";

type Eleccion = "cada" | "cadaN" | "rangos";

export function Separar({ clave, total }: { clave: string; total: number }) {
  const concha = useConcha();
  const [eleccion, setEleccion] = useState<Eleccion>("cada");
  const [n, setN] = useState("10");
  const [rangos, setRangos] = useState("");

  const particion: Particion | null =
    eleccion === "cada" ? cadaPagina(total) : eleccion === "cadaN" ? cadaN(n, total) : rangos.trim() === "" ? null : leerRangos(rangos, total);
  const cerrar = () => concha.organizador.cerrarSeparar();
  const enviar = (e: Event) => {
    e.preventDefault();
    if (particion && "grupos" in particion) void concha.organizador.separar(clave, particion.grupos);
  };
  const opcion = (valor: Eleccion, texto: string) => (
    <label class="opcion">
      <input type="radio" name="separar" checked={eleccion === valor} onChange={() => setEleccion(valor)} />
      <span>{texto}</span>
    </label>
  );

  return (
    <Dialogo titulo="titulo-separar" alCancelar={cerrar}>
      <form onSubmit={enviar} class="separar">
        <h2 id="titulo-separar">{traducir("separar.titulo")}</h2>
        {opcion("cada", traducir("separar.cada"))}
        <div class="separar-fila">
          {opcion("cadaN", traducir("separar.cadaN"))}
          <input
            type="text"
            inputMode="numeric"
            class="separar-n"
            aria-label={traducir("separar.cadaN")}
            value={n}
            onFocus={() => setEleccion("cadaN")}
            onInput={(e) => setN(e.currentTarget.value)}
          />
          <span>{traducir("separar.cadaNSufijo")}</span>
        </div>
        {opcion("rangos", traducir("separar.rangos"))}
        <input
          type="text"
          class="separar-rangos"
          aria-label={traducir("separar.rangos")}
          placeholder="1-3, 5, 8-"
          value={rangos}
          onFocus={() => setEleccion("rangos")}
          onInput={(e) => setRangos(e.currentTarget.value)}
        />
        <p class="tenue">{traducir("separar.rangosAyuda")}</p>
        {particion && "error" in particion && (
          <p class="error" role="alert">
            {traducir(particion.error.clave, particion.error)}
          </p>
        )}
        {particion && "grupos" in particion && <p role="status">{traducir("separar.resumen", { n: particion.grupos.length })}</p>}
        <div class="dialogo-botones">
          <button type="button" onClick={cerrar}>
            {traducir("separar.cancelar")}
          </button>
          <button type="submit" class="principal" data-foco disabled={!particion || !("grupos" in particion)}>
            {traducir("separar.elegirCarpeta")}
          </button>
        </div>
      </form>
    </Dialogo>
  );
}
