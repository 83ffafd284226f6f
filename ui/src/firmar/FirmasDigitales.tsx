// The digital signatures of the active document (the banner above the pages
// and the side panel) and the digital-signing dialog.
import { useEffect, useRef } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import {
  claveCertToken,
  identidadElegida,
  lineaCertificado,
  notaRed,
  puedeFirmar,
  vigente,
  type DialogoDigital,
  type LugarError,
  type ModoApariencia,
} from "../modelo/firmaDigital";
import type { Pestana } from "../modelo/pestanas";
import { nombreArchivo } from "../modelo/rutas";
import { banda, entrada, type InfoCertificado } from "../modelo/verificacion";
import { Dialogo } from "../piezas/Dialogo";

export function BandaFirmas({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const { verificacion } = useEstado();
  if (!pestana.info?.firmas_digitales || pestana.id === null || verificacion.panel) return null;
  const { texto, clase } = banda(verificacion.resultados[pestana.id]);
  return (
    <div class={`banda-firmas${clase ? ` estado-${clase}` : ""}`} role="status">
      <span data-recorte>{texto}</span>
      <button type="button" onClick={() => concha.verificacion.abrirPanel()}>
        {traducir("digital.verFirmas")}
      </button>
    </div>
  );
}

export function PanelFirmas({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const { verificacion } = useEstado();
  if (!verificacion.panel || pestana.id === null) return null;
  const resultado = verificacion.resultados[pestana.id];
  return (
    <aside class="panel-verificacion" aria-labelledby="titulo-panel-firmas">
      <div class="panel-verificacion-cabeza">
        <h2 id="titulo-panel-firmas">{traducir("digital.panelTitulo")}</h2>
        <button type="button" class="enlace" aria-label={traducir("digital.cerrarPanel")} title={traducir("digital.cerrarPanel")} onClick={() => concha.verificacion.cerrarPanel()}>
          ×
        </button>
      </div>
      {resultado === undefined ? (
        <p role="status">{traducir("digital.verificando")}</p>
      ) : resultado === "error" ? (
        <p role="alert">{traducir("digital.errorVerificar")}</p>
      ) : resultado.length === 0 ? (
        <p>{traducir("digital.panelVacio")}</p>
      ) : (
        <>
          <ul class="firmas-lista">
            {resultado.map((firma, i) => {
              const e = entrada(firma);
              return (
                <li key={i} class={`firma-entrada estado-${e.clase}`}>
                  <div class="firma-cabeza">
                    <span class="insignia">{e.insignia}</span>
                    <strong>{e.titulo}</strong>
                  </div>
                  {e.lineas.map((l, j) => (
                    <p key={j} class={l.marca ? `marca-${l.marca}` : undefined}>
                      {l.texto}
                    </p>
                  ))}
                  {e.pagina !== null && (
                    <button type="button" class="enlace" onClick={() => concha.verificacion.irAPagina(e.pagina!)}>
                      {traducir("digital.pagina", { n: e.pagina })}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
          <p class="tenue">{traducir("digital.adobe")}</p>
        </>
      )}
    </aside>
  );
}

function LineaCertificado({ info }: { info: InfoCertificado }) {
  return (
    <>
      <p class="certificado-linea">{lineaCertificado(info)}</p>
      {!vigente(info, new Date()) && (
        <p class="marca-mal" role="alert">
          {traducir("digital.vencido")}
        </p>
      )}
    </>
  );
}

const ORIGEN_TEXTO = { p12: "digital.origenP12", llavero: "digital.origenLlavero", token: "digital.origenToken" } as const;

// The dialog's error where it belongs (`lugar`), named by its field.
function ErrorEn({ d, lugar }: { d: DialogoDigital; lugar: LugarError }) {
  if (d.error === "" || d.errorEn !== lugar) return null;
  return (
    <p id={`error-digital-${lugar}`} class="marca-mal" role="alert">
      {d.error}
    </p>
  );
}

// A field that an error is about: described by it, marked invalid, and given
// the keyboard with its text selected each time the error comes, so that the
// person types it again at once.
function useCampoConError(d: DialogoDigital, lugar: LugarError) {
  const campo = useRef<HTMLInputElement>(null);
  const conError = d.error !== "" && d.errorEn === lugar;
  useEffect(() => {
    if (!conError) return;
    campo.current?.focus();
    campo.current?.select();
  }, [conError, d.error]);
  return { ref: campo, "aria-invalid": conError, "aria-describedby": conError ? `error-digital-${lugar}` : undefined };
}

function OrigenP12({ d }: { d: DialogoDigital }) {
  const f = useConcha().firmaDigital;
  const campo = useCampoConError(d, "contrasena");
  return (
    <div class="digital-origen">
      <div class="fila">
        <button type="button" onClick={() => void f.elegirArchivo()}>
          {traducir("digital.elegirArchivo")}
        </button>
        <span title={d.archivo ?? undefined}>{d.archivo ? nombreArchivo(d.archivo) : traducir("digital.ningunArchivo")}</span>
      </div>
      <label>
        {traducir("digital.contrasena")}
        <input
          type="password"
          autocomplete="off"
          value={d.contrasena}
          disabled={d.archivo === null}
          onInput={(e) => f.escribirContrasena(e.currentTarget.value)}
          onKeyDown={(e) => {
            // Enter signs, as the dialog's main button does (and opens the
            // certificate on the way, so a wrong password is told here).
            if (e.key !== "Enter" || e.isComposing || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
            e.preventDefault();
            if (puedeFirmar(d)) void f.firmar();
          }}
          {...campo}
        />
      </label>
      <ErrorEn d={d} lugar="contrasena" />
      <p class="tenue">{traducir("digital.contrasenaNota")}</p>
      <button type="button" disabled={d.archivo === null || d.ocupado} onClick={() => void f.abrirCertificado()}>
        {traducir("digital.abrirCertificado")}
      </button>
      {d.certificado && <LineaCertificado info={d.certificado} />}
    </div>
  );
}

function OrigenLlavero({ d }: { d: DialogoDigital }) {
  const f = useConcha().firmaDigital;
  const elegida = identidadElegida(d);
  return (
    <div class="digital-origen">
      {d.llaveroCargando ? (
        <p role="status">{traducir("digital.llaveroCargando")}</p>
      ) : d.identidades !== null && d.identidades.length === 0 && d.error === "" ? (
        <p>{traducir("digital.llaveroNinguno")}</p>
      ) : (
        <div role="radiogroup">
          {(d.identidades ?? []).map((i) => (
            <label key={i.huella} class="opcion">
              <input type="radio" name="identidad" checked={d.huella === i.huella} onChange={() => f.elegirIdentidad(i.huella)} />
              {lineaCertificado(i.info)}
            </label>
          ))}
        </div>
      )}
      {elegida && !vigente(elegida.info, new Date()) && (
        <p class="marca-mal" role="alert">
          {traducir("digital.vencido")}
        </p>
      )}
      <p class="tenue">{traducir("digital.llaveroNota")}</p>
    </div>
  );
}

function OrigenToken({ d }: { d: DialogoDigital }) {
  const f = useConcha().firmaDigital;
  const campoPin = useCampoConError(d, "pin");
  const modulos = d.bibliotecas.includes(d.modulo) || d.modulo === "" ? d.bibliotecas : [...d.bibliotecas, d.modulo];
  return (
    <div class="digital-origen">
      <label>
        {traducir("digital.biblioteca")}
        {modulos.length > 0 ? (
          <select value={d.modulo} onChange={(e) => f.elegirModulo(e.currentTarget.value)}>
            {modulos.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        ) : (
          <span>{d.modulo || traducir("digital.bibliotecaNinguna")}</span>
        )}
      </label>
      <div class="fila">
        <button type="button" onClick={() => void f.elegirBiblioteca()}>
          {traducir("digital.elegirBiblioteca")}
        </button>
        <button type="button" disabled={d.modulo === "" || d.ocupado} onClick={() => void f.buscarTokens()}>
          {traducir("digital.buscarTokens")}
        </button>
      </div>
      {d.tokens !== null && d.tokens.length === 0 && <p>{traducir("digital.tokensNinguno")}</p>}
      {d.tokens !== null && d.tokens.length > 0 && (
        <>
          <label>
            {traducir("digital.token")}
            <select value={String(d.ranura)} onChange={(e) => f.elegirToken(Number(e.currentTarget.value))}>
              {d.tokens.map((t) => (
                <option key={t.ranura} value={String(t.ranura)}>
                  {t.nombre}
                </option>
              ))}
            </select>
          </label>
          <label>
            {traducir("digital.pin")}
            <input
              type="password"
              inputMode="numeric"
              autocomplete="off"
              value={d.pin}
              onInput={(e) => f.escribirPin(e.currentTarget.value)}
              {...campoPin}
            />
          </label>
          <ErrorEn d={d} lugar="pin" />
          <p class="tenue">{traducir("digital.pinNota")}</p>
          <button type="button" disabled={d.ranura === null || d.pin === "" || d.ocupado} onClick={() => void f.buscarCertificados()}>
            {traducir("digital.buscarToken")}
          </button>
        </>
      )}
      {d.certificados !== null && d.certificados.length === 0 && <p>{traducir("digital.tokenNinguno")}</p>}
      {d.certificados !== null && d.certificados.length > 0 && (
        <div role="radiogroup">
          {d.certificados.map((c) => (
            <label key={claveCertToken(c)} class="opcion">
              <input type="radio" name="cert-token" checked={d.certToken === claveCertToken(c)} onChange={() => f.elegirCertToken(claveCertToken(c))} />
              {`${c.token} · ${lineaCertificado(c.info)}`}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

const MODOS: [ModoApariencia, string][] = [
  ["invisible", "digital.invisible"],
  ["visible", "digital.visible"],
  ["texto", "digital.visibleTexto"],
];

export function DialogoFirmaDigital() {
  const concha = useConcha();
  const { firmaDigital: d } = useEstado();
  if (!d) return null;
  const f = concha.firmaDigital;
  const { colocada, varias, campo } = d.eleccion;
  const red = notaRed(d.guardados);
  return (
    <Dialogo titulo="titulo-firma-digital" clase="dialogo-digital" alCancelar={() => f.cancelar()}>
      <h2 id="titulo-firma-digital">{traducir("digital.titulo")}</h2>
      <fieldset>
        <legend>{traducir("digital.origen")}</legend>
        <div class="fila" role="radiogroup">
          {f.origenes().map((o) => (
            <label key={o} class="opcion">
              <input type="radio" name="origen" checked={d.origen === o} onChange={() => f.elegirOrigen(o)} />
              {traducir(ORIGEN_TEXTO[o])}
            </label>
          ))}
        </div>
        {d.origen === "p12" && <OrigenP12 d={d} />}
        {d.origen === "llavero" && <OrigenLlavero d={d} />}
        {d.origen === "token" && <OrigenToken d={d} />}
      </fieldset>
      <fieldset>
        <legend>{traducir("digital.apariencia")}</legend>
        {MODOS.map(([modo, clave]) => (
          <label key={modo} class="opcion">
            <input
              type="radio"
              name="apariencia"
              checked={d.apariencia === modo}
              disabled={modo !== "invisible" && !colocada}
              onChange={() => f.elegirApariencia(modo)}
            />
            {traducir(clave)}
          </label>
        ))}
        {!colocada && <p class="tenue">{traducir("digital.sinColocada")}</p>}
        {colocada && varias && d.apariencia !== "invisible" && <p class="tenue">{traducir("digital.variasColocadas")}</p>}
        {campo !== null && <p>{traducir("digital.enCampo", { campo })}</p>}
      </fieldset>
      <p class={red.red ? "nota-red con-red" : "nota-red"}>{red.texto}</p>
      <details>
        <summary>{traducir("digital.ajustes")}</summary>
        <label>
          {traducir("digital.tsa")}
          <input type="url" placeholder={traducir("digital.tsaEjemplo")} value={d.ajustes.tsa} onInput={(e) => f.editarAjustes({ tsa: e.currentTarget.value })} />
        </label>
        <p class="tenue">{traducir("digital.tsaAyuda")}</p>
        <label class="opcion">
          <input type="checkbox" checked={d.ajustes.ltv} onChange={(e) => f.editarAjustes({ ltv: e.currentTarget.checked })} />
          {traducir("digital.ltv")}
        </label>
        <div class="fila">
          <button type="button" onClick={() => void f.guardarAjustes()}>
            {traducir("digital.guardarAjustes")}
          </button>
          <span role="status">{d.estadoAjustes}</span>
        </div>
      </details>
      <ErrorEn d={d} lugar="dialogo" />
      <div class="dialogo-botones">
        <button type="button" disabled={d.ocupado} onClick={() => f.cancelar()}>
          {traducir("digital.cancelar")}
        </button>
        <button type="button" class="principal" disabled={!puedeFirmar(d)} onClick={() => void f.firmar()}>
          {traducir(d.ocupado ? "digital.firmando" : "digital.firmar")}
        </button>
      </div>
    </Dialogo>
  );
}
