// Signing mode: the properties bar above the pages, the notes below them, the
// library panel at the side, and over each page the layer with the placed
// images, their handles and dates, and the detected places to sign.
import { useEffect, useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { esCampoDeTexto } from "../foco";
import { urlFirma } from "../esquema";
import { idioma, traducir } from "../i18n/texto";
import { CampoConfirmado } from "../piezas/CampoConfirmado";
import { VisorDePestana } from "../lector/Visor";
import { NotasModo } from "../piezas/NotasModo";
import {
  ajusteFecha,
  anchoArrastrado,
  FORMATOS_FECHA,
  giroDelPuntero,
  LADOS_FECHA,
  mantenerDentro,
  mover,
  posicionFecha,
  PUNTOS_POR_MM,
  redimensionar,
  seleccionar,
  solapan,
  TAMANO_FECHA,
  textoFecha,
  fijarCaja,
  fijarGiro,
  type Caja,
  type FirmaColocada,
} from "../modelo/firmar";
import type { Pestana } from "../modelo/pestanas";
import type { DocInfo, LugarFirma } from "../tipos";

type PestanaFirmando = Pestana & { info: DocInfo; id: number };

export function Firmar({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const estado = useEstado();
  const { info, id } = pestana;
  useTeclado();
  if (!info || id === null || !pestana.firmar) return null;
  const p = pestana as PestanaFirmando;
  const cifrado = concha.documentos.fuentes.get(id)?.cifrado ?? info.cifrado;
  const notas = [
    estado.firma.colocando && "firmar.colocando",
    info.firmas_digitales && "firmar.avisoDigitalTexto",
    cifrado && "firmar.cifrado",
  ].flatMap((k) => (k ? [traducir(k)] : []));
  return (
    <div class="firmar">
      <BarraPropiedades pestana={p} />
      <div class="lector">
        {estado.lateral.visible && (
          <aside class="lateral">
            <PanelFirmas pestana={p} />
          </aside>
        )}
        <div class="lector-centro">
          <VisorDePestana
            key={pestana.clave}
            pestana={pestana}
            capa={(pagina) => <CapaFirmas pestana={p} pagina={pagina} />}
          />
          {notas.length > 0 && <NotasModo notas={notas} />}
        </div>
      </div>
    </div>
  );
}

// The mode's keys, while no field has the focus and no dialog is open.
function useTeclado() {
  const concha = useConcha();
  useEffect(() => {
    const alPulsar = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      const foco = document.activeElement;
      if (esCampoDeTexto(foco) || foco?.tagName === "SELECT") return;
      if (concha.estado.confirmacion || document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
      if (concha.firmar.tecla(e)) e.preventDefault();
    };
    window.addEventListener("keydown", alPulsar);
    return () => window.removeEventListener("keydown", alPulsar);
  }, [concha]);
}

// --- the layer over a page -------------------------------------------------------------

interface Arrastre {
  tipo: "mover" | "girar" | "escalar";
  clave: string;
  x0: number;
  y0: number;
  caja: Caja;
  giro: number;
  grupo: string;
  centro: [number, number];
}

function CapaFirmas({ pestana, pagina }: { pestana: PestanaFirmando; pagina: number }) {
  const concha = useConcha();
  const estado = useEstado();
  const arrastre = useRef<Arrastre | null>(null);
  const firmar = pestana.firmar!;
  const zoom = pestana.zoom;
  const tamano = pestana.info.pages[pagina];
  const aqui = firmar.colocadas.filter((f) => f.pagina === pagina);
  const lugares = estado.firma.mostrarLugares ? estado.firma.lugares[pestana.id]?.[pagina] ?? [] : [];
  const visibles = lugares.filter((l) => !aqui.some((f) => solapan(f.caja, l.rect)));
  const ajuste = ajusteFecha(firmar, estado.firma.preferencias);
  const hoy = textoFecha(new Date(), ajuste.formato, idioma);
  const px = (v: number) => `${v * zoom}px`;

  const empezar = (e: PointerEvent, f: FirmaColocada, tipo: Arrastre["tipo"]) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const el = e.currentTarget as HTMLElement;
    const capa = el.closest(".capa-firmas")!.getBoundingClientRect();
    concha.firmar.firmas(pestana.clave, (s) => seleccionar(s, f.clave));
    el.setPointerCapture?.(e.pointerId);
    arrastre.current = {
      tipo,
      clave: f.clave,
      x0: e.clientX,
      y0: e.clientY,
      caja: f.caja,
      giro: f.rotacion,
      grupo: concha.firmar.nuevoArrastre(),
      centro: [capa.left + (f.caja.x + f.caja.ancho / 2) * zoom, capa.top + (f.caja.y + f.caja.alto / 2) * zoom],
    };
    (el.closest(".firma-colocada") as HTMLElement | null)?.focus({ preventScroll: true });
  };

  const seguir = (e: PointerEvent) => {
    const a = arrastre.current;
    if (!a) return;
    const dx = (e.clientX - a.x0) / zoom;
    const dy = (e.clientY - a.y0) / zoom;
    concha.firmar.firmas(pestana.clave, (s) => {
      if (a.tipo === "mover") return fijarCaja(s, a.clave, mover(a.caja, dx, dy, tamano, a.giro), a.grupo);
      if (a.tipo === "escalar") {
        return fijarCaja(s, a.clave, redimensionar(a.caja, anchoArrastrado(a.caja.ancho, dx, dy, a.giro), tamano, a.giro), a.grupo);
      }
      const g = giroDelPuntero(a.centro[0], a.centro[1], e.clientX, e.clientY, e.shiftKey);
      return fijarGiro(s, a.clave, g, mantenerDentro(a.caja, tamano, g), a.grupo);
    });
  };
  const terminar = () => {
    arrastre.current = null;
  };

  return (
    <div
      class={`capa-firmas${estado.firma.colocando ? " colocando" : ""}`}
      onPointerDown={(e) => {
        if (e.target !== e.currentTarget || e.button !== 0) return;
        const r = e.currentTarget.getBoundingClientRect();
        concha.firmar.tocarPagina(pestana.clave, pagina, (e.clientX - r.left) / zoom, (e.clientY - r.top) / zoom);
      }}
    >
      {visibles.map((l, i) => (
        <button
          key={`l${i}`}
          type="button"
          class="lugar-firma"
          title={l.etiqueta || traducir("firmar.firmarAqui")}
          style={{ left: px(l.rect.x0), top: px(l.rect.y0), width: px(l.rect.x1 - l.rect.x0), height: px(l.rect.y1 - l.rect.y0) }}
          onClick={() => concha.firmar.colocarEnLugar(pestana.clave, l)}
        >
          {traducir("firmar.firmarAqui")}
        </button>
      ))}
      {aqui.map((f) => {
        const entrada = concha.firmar.entrada(f.firma);
        const elegida = f.clave === firmar.seleccion;
        return (
          <div
            key={f.clave}
            class={`firma-colocada${elegida ? " elegida" : ""}`}
            role="group"
            tabIndex={0}
            aria-label={traducir("firmar.colocada", { nombre: entrada?.nombre ?? "", pagina: f.pagina + 1 })}
            style={{
              left: px(f.caja.x),
              top: px(f.caja.y),
              width: px(f.caja.ancho),
              height: px(f.caja.alto),
              transform: `rotate(${f.rotacion}deg)`,
            }}
            onFocus={() => concha.firmar.firmas(pestana.clave, (s) => (s.seleccion === f.clave ? s : seleccionar(s, f.clave)))}
            onPointerDown={(e) => empezar(e, f, "mover")}
            onPointerMove={seguir}
            onPointerUp={terminar}
            onPointerCancel={terminar}
          >
            <img src={urlFirma(f.firma)} alt="" draggable={false} />
            {elegida && (
              <>
                <button
                  type="button"
                  class="firma-quitar"
                  aria-label={traducir("firmar.quitarFirma")}
                  title={traducir("firmar.quitarFirma")}
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={() => concha.firmar.quitarSeleccionada()}
                >
                  ×
                </button>
                <span class="firma-girar" title={traducir("firmar.girarManija")} onPointerDown={(e) => empezar(e, f, "girar")} />
                <span class="firma-escalar" title={traducir("firmar.escalar")} onPointerDown={(e) => empezar(e, f, "escalar")} />
              </>
            )}
          </div>
        );
      })}
      {aqui
        .filter((f) => f.fecha)
        .map((f) => {
          const { x, y } = posicionFecha(f.caja, f.rotacion, TAMANO_FECHA, ajuste.lado, hoy, tamano);
          return (
            <span key={`d${f.clave}`} class="fecha-firma" style={{ left: px(x), top: px(y - TAMANO_FECHA), fontSize: px(TAMANO_FECHA) }}>
              {hoy}
            </span>
          );
        })}
    </div>
  );
}

// --- the properties bar -------------------------------------------------------------------

function BarraPropiedades({ pestana }: { pestana: PestanaFirmando }) {
  const concha = useConcha();
  const estado = useEstado();
  const firmar = pestana.firmar!;
  const prefs = estado.firma.preferencias;
  const sel = firmar.colocadas.find((f) => f.clave === firmar.seleccion) ?? null;
  const mm = Math.round((sel ? sel.caja.ancho : prefs.ancho) / PUNTOS_POR_MM);
  const conFecha = sel ? sel.fecha : prefs.fecha;
  const ajuste = ajusteFecha(firmar, prefs);
  const hoy = new Date();
  return (
    <div class="firmar-barra" role="group" aria-label={traducir("firmar.propiedades")}>
      <strong class="firmar-titulo">{traducir(sel ? "firmar.seleccionada" : "firmar.proxima")}</strong>
      <label class="firmar-campo">
        <span>{traducir("firmar.ancho")}</span>
        <CampoConfirmado
          valor={String(mm)}
          etiqueta={traducir("firmar.ancho")}
          clase="corto"
          aceptar={(t) => {
            const n = Number(t.trim());
            if (!Number.isInteger(n) || n < 10 || n > 200 || n === mm) return false;
            concha.firmar.fijarAncho(n * PUNTOS_POR_MM);
            return true;
          }}
        />
        <span>{traducir("firmar.mm")}</span>
      </label>
      {sel && (
        <span class="firmar-campo">
          <span>{traducir("firmar.giro")}</span>
          <button type="button" title={traducir("firmar.girarIzq")} aria-label={traducir("firmar.girarIzq")} onClick={() => concha.firmar.girar(sel.rotacion - 90)}>
            ↺
          </button>
          <CampoConfirmado
            valor={String(sel.rotacion)}
            etiqueta={traducir("firmar.giroGrados")}
            clase="corto"
            aceptar={(t) => {
              const limpio = t.trim().replace(",", ".");
              const n = Number(limpio);
              if (limpio === "" || !Number.isFinite(n) || n === sel.rotacion) return false;
              concha.firmar.girar(n);
              return true;
            }}
          />
          <button type="button" title={traducir("firmar.girarDer")} aria-label={traducir("firmar.girarDer")} onClick={() => concha.firmar.girar(sel.rotacion + 90)}>
            ↻
          </button>
        </span>
      )}
      <label class="firmar-campo">
        <input type="checkbox" checked={conFecha} onChange={(e) => concha.firmar.fijarFecha(e.currentTarget.checked)} />
        <span class="firmar-etiqueta-larga">{traducir("firmar.fecha")}</span>
        <span class="firmar-etiqueta-corta">{traducir("firmar.fechaCorta")}</span>
      </label>
      <label class="firmar-campo">
        <span class="solo-lector">{traducir("firmar.formato")}</span>
        <select
          title={traducir("firmar.formato")}
          disabled={!conFecha}
          value={ajuste.formato}
          onChange={(e) => concha.firmar.fijarAjusteFecha({ formato: e.currentTarget.value as typeof ajuste.formato })}
        >
          {FORMATOS_FECHA.map((f) => (
            <option key={f} value={f}>
              {textoFecha(hoy, f, idioma)}
            </option>
          ))}
        </select>
      </label>
      <label class="firmar-campo">
        <span>{traducir("firmar.lado")}</span>
        <select
          disabled={!conFecha}
          value={ajuste.lado}
          onChange={(e) => concha.firmar.fijarAjusteFecha({ lado: e.currentTarget.value as typeof ajuste.lado })}
        >
          {LADOS_FECHA.map((l) => (
            <option key={l} value={l}>
              {traducir(`firmar.lados.${l}`)}
            </option>
          ))}
        </select>
      </label>
      {sel && (
        <button type="button" onClick={() => concha.firmar.quitarSeleccionada()}>
          {traducir("firmar.quitar")}
        </button>
      )}
    </div>
  );
}

// --- the library panel -------------------------------------------------------------------------

function PanelFirmas({ pestana }: { pestana: PestanaFirmando }) {
  const concha = useConcha();
  const estado = useEstado();
  const { biblioteca } = estado.firma;
  const activa = concha.firmar.activa();
  const [renombrando, setRenombrando] = useState<string | null>(null);
  const porPagina = estado.firma.lugares[pestana.id];
  const hallados: LugarFirma[] = (porPagina ?? []).flatMap((l) => l ?? []);
  const vistas = porPagina ? porPagina.filter((l) => l !== undefined).length : 0;
  const total = pestana.info.page_count;
  return (
    <div class="panel-firmas">
      <div class="panel-firmas-cabeza">
        <h2>{traducir("firmar.panel")}</h2>
        <button type="button" onClick={() => concha.firmar.dibujar()}>
          {traducir("cinta.herramientas.dibujar.nombre")}
        </button>
        <button type="button" onClick={() => void concha.firmar.importar()}>
          {traducir("cinta.herramientas.importar.nombre")}
        </button>
      </div>
      {biblioteca.length === 0 ? (
        <p class="tenue">{traducir("firmar.vacia")}</p>
      ) : (
        <ul class="lista-firmas" role="listbox" aria-label={traducir("firmar.panel")}>
          {biblioteca.map((f) => (
            <li key={f.id} role="option" aria-selected={f.id === activa?.id} class="entrada-firma">
              <button type="button" class="entrada-firma-imagen" title={traducir("firmar.elegir", { nombre: f.nombre })} onClick={() => concha.firmar.elegir(f.id)}>
                <img src={urlFirma(f.id)} alt={traducir("firmar.elegir", { nombre: f.nombre })} />
              </button>
              {renombrando === f.id ? (
                <Renombrar
                  nombre={f.nombre}
                  alTerminar={(nombre) => {
                    setRenombrando(null);
                    if (nombre !== null) void concha.firmar.renombrar(f.id, nombre);
                  }}
                />
              ) : (
                <div class="entrada-firma-pie">
                  <span class="entrada-firma-nombre">{f.nombre}</span>
                  <button type="button" class="enlace" onClick={() => setRenombrando(f.id)}>
                    {traducir("firmar.renombrar")}
                  </button>
                  <button type="button" class="enlace" onClick={() => void concha.firmar.borrar(f.id)}>
                    {traducir("firmar.borrar")}
                  </button>
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      {estado.firma.mostrarLugares && (
        <section class="lugares-firma">
          <h3>{traducir("firmar.lugaresTitulo")}</h3>
          {vistas < total && <p class="tenue" role="status">{traducir("firmar.lugaresBuscando", { n: vistas, total })}</p>}
          {vistas >= total && hallados.length === 0 && <p class="tenue">{traducir("firmar.lugaresNinguno")}</p>}
          <ul>
            {hallados.map((l, i) => (
              <li key={i}>
                <button type="button" class="enlace" onClick={() => concha.lector.irAPagina(pestana.clave, l.pagina, true, l.rect)}>
                  {traducir("firmar.lugarN", { pagina: l.pagina + 1, etiqueta: l.etiqueta || traducir("firmar.lugarCampo") })}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

function Renombrar({ nombre, alTerminar }: { nombre: string; alTerminar: (nombre: string | null) => void }) {
  const [texto, setTexto] = useState(nombre);
  const hecho = useRef(false);
  const campo = useRef<HTMLInputElement>(null);
  useEffect(() => campo.current?.focus(), []);
  const terminar = (valor: string | null) => {
    if (hecho.current) return;
    hecho.current = true;
    alTerminar(valor);
  };
  return (
    <form
      class="entrada-firma-pie"
      onSubmit={(e) => {
        e.preventDefault();
        terminar(texto);
      }}
    >
      <input
        type="text"
        aria-label={traducir("firmar.renombrarCampo", { nombre })}
        value={texto}
        ref={campo}
        onInput={(e) => setTexto(e.currentTarget.value)}
        onBlur={() => terminar(texto)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            terminar(null);
          }
        }}
      />
    </form>
  );
}
