// About: the version, the copyright and licence, the source code, the notices
// of the outside components, and the update check with its automatic switch.
import { useEffect, useState } from "preact/hooks";
import avisos from "../acerca/terceros.txt?raw";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { Dialogo } from "../piezas/Dialogo";

export const URL_CODIGO = "https://codigo.qelsoft.com/qel-pdf";

export function Acerca() {
  const concha = useConcha();
  const { acerca, vista, automatica } = useEstado().actualizar;
  const [version, setVersion] = useState("");
  const [terceros, setTerceros] = useState(false);
  useEffect(() => {
    if (!acerca) return;
    concha.d.qel
      .servicio<unknown>("version")
      .then((v) => setVersion(typeof v === "string" ? v : ""))
      .catch(() => setVersion(""));
  }, [acerca, concha]);
  if (!acerca) return null;
  const flujo = concha.actualizar;
  const buscando = vista?.tipo === "buscando";
  return (
    <Dialogo clase={terceros ? "acerca acerca-ancho" : "acerca"} titulo="titulo-acerca" alCancelar={() => flujo.cerrarAcerca()} alTocarFondo={() => flujo.cerrarAcerca()}>
      <h2 id="titulo-acerca">{traducir("app.nombre")}</h2>
      <p>{traducir("acerca.version", { version })}</p>
      <p>{traducir("acerca.copyright")}</p>
      <p>{traducir("acerca.licencia")}</p>
      <p>
        <a
          href={URL_CODIGO}
          onClick={(e) => {
            e.preventDefault();
            void concha.d.qel.servicio("abrir_url", { url: URL_CODIGO }).catch(() => {});
          }}
        >
          {traducir("acerca.codigo")}
        </a>
        {" · "}
        <a
          href="#terceros"
          aria-expanded={terceros}
          onClick={(e) => {
            e.preventDefault();
            setTerceros(!terceros);
          }}
        >
          {traducir("acerca.terceros")}
        </a>
      </p>
      {terceros && (
        <pre class="avisos" tabIndex={0}>
          {avisos}
        </pre>
      )}
      <p>
        <button type="button" disabled={buscando} aria-busy={buscando} onClick={() => void flujo.buscarAMano()}>
          {traducir(buscando ? "actualizar.buscando" : "acerca.buscar")}
        </button>
      </p>
      <label class="acerca-automatica">
        <input type="checkbox" checked={automatica} onChange={(e) => flujo.ponerAutomatica(e.currentTarget.checked)} />
        {traducir("acerca.automatica")}
      </label>
      <div class="dialogo-botones">
        <button type="button" class="principal" data-foco onClick={() => flujo.cerrarAcerca()}>
          {traducir("acerca.cerrar")}
        </button>
      </div>
    </Dialogo>
  );
}
