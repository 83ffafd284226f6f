// The update dialog: a check the user asked for, its outcome, or the offer of
// a new version with its download.
import { useConcha, useEstado } from "../concha/contexto";
import { idioma, traducir } from "../i18n/texto";
import { fechaLarga, porcentaje, type OfertaVista } from "../modelo/actualizar";
import { Dialogo } from "../piezas/Dialogo";

export function Actualizar() {
  const concha = useConcha();
  const { vista } = useEstado().actualizar;
  if (vista === null) return null;
  const flujo = concha.actualizar;
  if (vista.tipo === "buscando" || vista.tipo === "mensaje") {
    const buscando = vista.tipo === "buscando";
    return (
      <Dialogo rol={buscando ? "dialog" : "alertdialog"} titulo="titulo-buscar" descripcion="texto-buscar" alCancelar={() => flujo.cerrarMensaje()}>
        <h2 id="titulo-buscar">{traducir("actualizar.tituloBuscar")}</h2>
        <p id="texto-buscar" role={buscando ? "status" : undefined}>
          {buscando ? traducir("actualizar.buscando") : vista.texto}
        </p>
        <div class="dialogo-botones">
          <button type="button" class={buscando ? undefined : "principal"} data-foco onClick={() => flujo.cerrarMensaje()}>
            {traducir(buscando ? "actualizar.cerrar" : "actualizar.aceptar")}
          </button>
        </div>
      </Dialogo>
    );
  }
  return <Oferta vista={vista} />;
}

function Oferta({ vista }: { vista: OfertaVista }) {
  const flujo = useConcha().actualizar;
  const bajando = vista.fase === "bajando";
  const fecha = fechaLarga(vista.fecha, idioma);
  const notas = vista.notas?.trim() ?? "";
  const n = porcentaje(vista.bajado, vista.total);
  return (
    <Dialogo clase="dialogo-actualizar" titulo="titulo-actualizar" descripcion="version-actualizar" alCancelar={() => void flujo.masTarde()}>
      <h2 id="titulo-actualizar">{traducir("actualizar.titulo")}</h2>
      <p id="version-actualizar">
        {fecha === null ? traducir("actualizar.version", { version: vista.version }) : traducir("actualizar.versionFecha", { version: vista.version, fecha })}
      </p>
      {notas !== "" && <pre class="notas-version">{notas}</pre>}
      {!vista.instalable && <p>{traducir("actualizar.gestor")}</p>}
      {bajando && (
        <div class="avance-actualizar">
          <progress max={100} value={n ?? undefined} aria-labelledby="texto-avance" />
          <span id="texto-avance" role="status">
            {n === null ? traducir("actualizar.bajando") : traducir("actualizar.bajandoPorcentaje", { n })}
          </span>
        </div>
      )}
      {vista.fase === "error" && <p role="alert">{vista.error}</p>}
      <div class="dialogo-botones">
        <button type="button" disabled={bajando} data-foco={vista.instalable ? undefined : true} onClick={() => void flujo.masTarde()}>
          {traducir("actualizar.masTarde")}
        </button>
        {vista.instalable && (
          <button type="button" class="principal" disabled={bajando} data-foco onClick={() => void flujo.instalar()}>
            {traducir("actualizar.instalar")}
          </button>
        )}
      </div>
    </Dialogo>
  );
}
