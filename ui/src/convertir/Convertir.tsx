// The conversions' dialogs: the image export's options, the LibreOffice
// prompt, and the progress of the running conversion, which leaves the
// document within reach.
import { useEffect, useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import type { OpcionesElegidas } from "../concha/convertir";
import { traducir } from "../i18n/texto";
import { leerRangos, paginasDeRangos, vistaAvance, type DialogoAvance, type FormatoImagen } from "../modelo/convertir";
import { Dialogo } from "../piezas/Dialogo";

export function Convertir() {
  const { convertir } = useEstado();
  return (
    <>
      {convertir.progreso && <Progreso dialogo={convertir.progreso} />}
      {convertir.opciones && <OpcionesImagenes total={convertir.opciones.total} />}
      {convertir.libreoffice && <PreguntaLibreOffice puedeDescargar={convertir.libreoffice.puedeDescargar} />}
    </>
  );
}

function Progreso({ dialogo }: { dialogo: DialogoAvance }) {
  const flujo = useConcha().convertir;
  const boton = useRef<HTMLButtonElement>(null);
  useEffect(() => boton.current?.focus(), []);
  const vista = vistaAvance(dialogo);
  const estado = "texto" in vista.estado ? vista.estado.texto : traducir(vista.estado.clave, vista.estado.valores);
  const puedeCancelar = !vista.instalando && !dialogo.cancelando;
  return (
    <div
      class="dialogo dialogo-avance"
      role="dialog"
      aria-labelledby="titulo-avance"
      aria-describedby="estado-avance"
      onKeyDown={(e) => {
        if (e.key !== "Escape" || !puedeCancelar) return;
        e.preventDefault();
        e.stopPropagation();
        flujo.cancelar();
      }}
    >
      <h2 id="titulo-avance">{traducir(dialogo.titulo)}</h2>
      <p id="estado-avance" role="status">
        {estado}
        {vista.porcentaje !== null && ` · ${vista.porcentaje} %`}
      </p>
      {vista.porcentaje !== null ? <progress max={100} value={vista.porcentaje} aria-labelledby="estado-avance" /> : <progress aria-labelledby="estado-avance" />}
      <p class="tenue">{traducir(vista.instalando ? "convertir.progreso.instalandoNota" : "convertir.progreso.seguirLeyendo")}</p>
      <div class="dialogo-botones">
        <button ref={boton} type="button" disabled={!puedeCancelar} onClick={() => flujo.cancelar()}>
          {traducir(dialogo.cancelando ? "convertir.progreso.cancelando" : "convertir.progreso.cancelar")}
        </button>
      </div>
    </div>
  );
}

const RESOLUCIONES = [72, 150, 300] as const;

function OpcionesImagenes({ total }: { total: number }) {
  const flujo = useConcha().convertir;
  const [formato, setFormato] = useState<FormatoImagen>("png");
  const [ppp, setPpp] = useState<OpcionesElegidas["ppp"]>(150);
  const [rango, setRango] = useState(false);
  const [texto, setTexto] = useState("");
  const lectura = leerRangos(texto, total);
  const paginas = !rango ? [] : lectura.ok ? paginasDeRangos(lectura.rangos) : null;
  const n = !rango ? total : (paginas?.length ?? 0);
  const valido = !rango || n > 0;
  const error = rango && texto.trim() !== "" && !lectura.ok ? lectura : null;
  return (
    <Dialogo titulo="titulo-imagenes" clase="dialogo-imagenes" alCancelar={() => flujo.responderOpciones(null)}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (valido && paginas !== null) flujo.responderOpciones({ formato, ppp, paginas });
        }}
      >
        <h2 id="titulo-imagenes">{traducir("convertir.titulo.imagenes")}</h2>
        <fieldset>
          <legend>{traducir("convertir.imagenes.formato")}</legend>
          {(["png", "jpg"] as const).map((f) => (
            <label key={f}>
              <input type="radio" name="formato" checked={formato === f} data-foco={f === "png" ? true : undefined} onChange={() => setFormato(f)} />
              {traducir(`convertir.imagenes.${f}`)}
            </label>
          ))}
        </fieldset>
        <fieldset>
          <legend>{traducir("convertir.imagenes.resolucion")}</legend>
          {RESOLUCIONES.map((r) => (
            <label key={r}>
              <input type="radio" name="ppp" checked={ppp === r} onChange={() => setPpp(r)} />
              {traducir(`convertir.imagenes.ppp${r}`)}
            </label>
          ))}
        </fieldset>
        <fieldset>
          <legend>{traducir("convertir.imagenes.paginas")}</legend>
          <label>
            <input type="radio" name="paginas" checked={!rango} onChange={() => setRango(false)} />
            {traducir("convertir.imagenes.todas", { total })}
          </label>
          <label>
            <input type="radio" name="paginas" checked={rango} onChange={() => setRango(true)} />
            {traducir("convertir.imagenes.rango")}
          </label>
          <input
            type="text"
            class="campo-rango"
            placeholder="1-3, 5, 8-"
            aria-label={traducir("convertir.imagenes.rango")}
            aria-describedby="ayuda-rango"
            value={texto}
            onFocus={() => setRango(true)}
            onInput={(e) => setTexto(e.currentTarget.value)}
          />
          <p id="ayuda-rango" class="tenue">
            {traducir("convertir.imagenes.rangoAyuda")}
          </p>
        </fieldset>
        {error ? (
          <p role="alert">{traducir(`separar.${error.error}`, { detalle: error.detalle ?? "", total })}</p>
        ) : (
          valido && <p>{n === 1 ? traducir("convertir.imagenes.resumenUna") : traducir("convertir.imagenes.resumen", { n })}</p>
        )}
        <div class="dialogo-botones">
          <button type="button" onClick={() => flujo.responderOpciones(null)}>
            {traducir("convertir.imagenes.cancelar")}
          </button>
          <button type="submit" class="principal" disabled={!valido}>
            {traducir("convertir.imagenes.elegirCarpeta")}
          </button>
        </div>
      </form>
    </Dialogo>
  );
}

function PreguntaLibreOffice({ puedeDescargar }: { puedeDescargar: boolean }) {
  const concha = useConcha();
  const flujo = concha.convertir;
  const manual = concha.d.plataforma === "linux" ? "convertir.libreoffice.manualDebian" : "convertir.libreoffice.manual";
  return (
    <Dialogo rol="alertdialog" titulo="titulo-libreoffice" descripcion="texto-libreoffice" alCancelar={() => flujo.responderLibreOffice(false)}>
      <h2 id="titulo-libreoffice">{traducir("convertir.libreoffice.titulo")}</h2>
      <p id="texto-libreoffice">{traducir(puedeDescargar ? "convertir.libreoffice.texto" : manual)}</p>
      <div class="dialogo-botones">
        <button type="button" data-foco onClick={() => flujo.responderLibreOffice(false)}>
          {traducir("convertir.libreoffice.ahoraNo")}
        </button>
        {puedeDescargar ? (
          <button type="button" class="principal" onClick={() => flujo.responderLibreOffice(true)}>
            {traducir("convertir.libreoffice.bajar")}
          </button>
        ) : (
          <button type="button" class="principal" onClick={() => flujo.irAlSitio()}>
            {traducir("convertir.libreoffice.irAlSitio")}
          </button>
        )}
      </div>
    </Dialogo>
  );
}
