// The dialogs of signing by hand: drawing a signature, importing an image of
// one, and initials on every page.
import { useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { Dialogo } from "../piezas/Dialogo";
import { urlFirma, urlVista } from "../esquema";
import { traducir } from "../i18n/texto";
import { razonPixeles } from "../lector/Visor";
import { ESQUINAS, leerRangos, PUNTOS_POR_MM, type Esquina } from "../modelo/firmar";
import { nombreArchivo } from "../modelo/rutas";

export function DialogosFirma() {
  const { firma } = useEstado();
  const d = firma.dialogo;
  if (!d) return null;
  if (d.tipo === "dibujar") return <DialogoDibujar />;
  if (d.tipo === "importar") return <DialogoImportar key={d.ruta} ruta={d.ruta} />;
  return <DialogoIniciales />;
}

// --- drawing ----------------------------------------------------------------------------

const LIENZO = { ancho: 560, alto: 200 };
const TINTAS = { negro: "#111111", azul: "#1a3d9c" } as const;
const LARGO_NOMBRE = 80;

// The drawn pixels with a margin of 4 CSS pixels, as PNG bytes; null when
// nothing is drawn or the encoding fails.
export async function recortarDibujo(lienzo: HTMLCanvasElement, d: number): Promise<Uint8Array | null> {
  const ctx = lienzo.getContext("2d");
  if (!ctx) return null;
  const { width: w, height: h } = lienzo;
  const datos = ctx.getImageData(0, 0, w, h).data;
  let x0 = w;
  let y0 = h;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (datos[(y * w + x) * 4 + 3] === 0) continue;
      x0 = Math.min(x0, x);
      x1 = Math.max(x1, x);
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
    }
  }
  if (x1 < 0) return null;
  const m = Math.round(4 * d);
  x0 = Math.max(0, x0 - m);
  y0 = Math.max(0, y0 - m);
  x1 = Math.min(w - 1, x1 + m);
  y1 = Math.min(h - 1, y1 + m);
  const recorte = document.createElement("canvas");
  recorte.width = x1 - x0 + 1;
  recorte.height = y1 - y0 + 1;
  recorte.getContext("2d")?.drawImage(lienzo, x0, y0, recorte.width, recorte.height, 0, 0, recorte.width, recorte.height);
  const blob = await new Promise<Blob | null>((r) => recorte.toBlob(r, "image/png"));
  return blob ? new Uint8Array(await blob.arrayBuffer()) : null;
}

function DialogoDibujar() {
  const concha = useConcha();
  const lienzo = useRef<HTMLCanvasElement>(null);
  const puntos = useRef<[number, number][] | null>(null);
  const [tinta, setTinta] = useState<keyof typeof TINTAS>("negro");
  const [dibujado, setDibujado] = useState(false);
  const [nombre, setNombre] = useState(traducir("firmar.nombreFirma"));
  const [error, setError] = useState("");
  const [guardando, setGuardando] = useState(false);
  const d = razonPixeles();

  const contexto = () => {
    const ctx = lienzo.current?.getContext("2d");
    if (!ctx) return null;
    ctx.setTransform(d, 0, 0, d, 0, 0);
    ctx.strokeStyle = TINTAS[tinta];
    ctx.fillStyle = TINTAS[tinta];
    ctx.lineWidth = 2.6;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    return ctx;
  };
  const punto = (e: PointerEvent): [number, number] => {
    const r = lienzo.current!.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  };

  const guardar = async () => {
    const el = lienzo.current;
    const png = el ? await recortarDibujo(el, d) : null;
    if (!png) {
      setError(traducir("firmar.dibujoVacio"));
      return;
    }
    setGuardando(true);
    const fallo = await concha.firmar.guardarDibujo(nombre, png);
    if (fallo !== null) {
      setError(fallo);
      setGuardando(false);
    }
  };

  return (
    <Dialogo titulo="titulo-dibujar" descripcion="ayuda-dibujar" clase="dialogo-firma" alCancelar={() => concha.firmar.cerrarDialogo()}>
      <h2 id="titulo-dibujar">{traducir("firmar.dibujarTitulo")}</h2>
      <p id="ayuda-dibujar" class="tenue">
        {traducir("firmar.dibujarAyuda")}
      </p>
      <canvas
        ref={lienzo}
        class="lienzo-firma"
        width={LIENZO.ancho * d}
        height={LIENZO.alto * d}
        style={{ width: `${LIENZO.ancho}px`, height: `${LIENZO.alto}px` }}
        aria-label={traducir("firmar.lienzo")}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          const ctx = contexto();
          if (!ctx) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          const p = punto(e);
          puntos.current = [p];
          ctx.beginPath();
          ctx.arc(p[0], p[1], 1.3, 0, 2 * Math.PI);
          ctx.fill();
          setDibujado(true);
          setError("");
        }}
        onPointerMove={(e) => {
          const trazo = puntos.current;
          const ctx = trazo && (e.buttons & 1) === 1 ? contexto() : null;
          if (!trazo || !ctx) return;
          const p = punto(e);
          const ultimo = trazo[trazo.length - 1];
          const previo = trazo[trazo.length - 2] ?? ultimo;
          ctx.beginPath();
          ctx.moveTo((previo[0] + ultimo[0]) / 2, (previo[1] + ultimo[1]) / 2);
          ctx.quadraticCurveTo(ultimo[0], ultimo[1], (ultimo[0] + p[0]) / 2, (ultimo[1] + p[1]) / 2);
          ctx.stroke();
          trazo.push(p);
        }}
        onPointerUp={() => (puntos.current = null)}
        onPointerCancel={() => (puntos.current = null)}
      />
      <div class="dialogo-fila">
        <fieldset class="tintas">
          <legend>{traducir("firmar.color")}</legend>
          {(Object.keys(TINTAS) as (keyof typeof TINTAS)[]).map((t) => (
            <label key={t}>
              <input type="radio" name="tinta" checked={tinta === t} onChange={() => setTinta(t)} />
              <span>{traducir(`firmar.${t}`)}</span>
            </label>
          ))}
        </fieldset>
        <button
          type="button"
          disabled={!dibujado}
          onClick={() => {
            const el = lienzo.current;
            el?.getContext("2d")?.clearRect(0, 0, el.width, el.height);
            setDibujado(false);
          }}
        >
          {traducir("firmar.limpiar")}
        </button>
      </div>
      <NombreYGuardar nombre={nombre} alCambiar={setNombre} error={error} listo={dibujado && !guardando} guardar={guardar} />
    </Dialogo>
  );
}

// The end of the drawing and importing dialogs: the entry's name, the
// failure to save it, and the buttons.
function NombreYGuardar(props: {
  nombre: string;
  alCambiar: (n: string) => void;
  error: string;
  listo: boolean;
  guardar: () => Promise<void>;
}) {
  const concha = useConcha();
  return (
    <>
      <label class="dialogo-campo">
        <span>{traducir("firmar.nombre")}</span>
        <input type="text" maxLength={LARGO_NOMBRE} value={props.nombre} onInput={(e) => props.alCambiar(e.currentTarget.value)} />
      </label>
      {props.error && (
        <p class="error" role="alert">
          {props.error}
        </p>
      )}
      <div class="dialogo-botones">
        <button type="button" onClick={() => concha.firmar.cerrarDialogo()}>
          {traducir("firmar.cancelar")}
        </button>
        <button type="button" class="principal" disabled={!props.listo} onClick={() => void props.guardar()}>
          {traducir("firmar.guardar")}
        </button>
      </div>
    </>
  );
}

// --- importing --------------------------------------------------------------------------

export function preajusteImportar(ruta: string): { nombre: string; quitarFondo: boolean } {
  const archivo = nombreArchivo(ruta);
  return { nombre: archivo.replace(/\.(png|jpe?g)$/i, ""), quitarFondo: /\.jpe?g$/i.test(archivo) };
}

function DialogoImportar({ ruta }: { ruta: string }) {
  const concha = useConcha();
  const inicial = preajusteImportar(ruta);
  const [nombre, setNombre] = useState(inicial.nombre);
  const [quitarFondo, setQuitarFondo] = useState(inicial.quitarFondo);
  const url = urlVista(ruta, quitarFondo);
  // What each preview address came to. Keyed by the address rather than reset
  // by an effect when the option changes: an effect runs after the paint, and
  // a preview that loaded before it was taken for one still loading, which
  // left Guardar disabled for good.
  const [cargada, setCargada] = useState<{ url: string; vista: "lista" | "fallo" } | null>(null);
  const vista = cargada?.url === url ? cargada.vista : "cargando";
  const [error, setError] = useState("");
  const [guardando, setGuardando] = useState(false);

  const guardar = async () => {
    setGuardando(true);
    const fallo = await concha.firmar.guardarImportada(ruta, nombre, quitarFondo);
    if (fallo !== null) {
      setError(fallo);
      setGuardando(false);
    }
  };

  return (
    <Dialogo titulo="titulo-importar" clase="dialogo-firma" alCancelar={() => concha.firmar.cerrarDialogo()}>
      <h2 id="titulo-importar">{traducir("firmar.importarTitulo")}</h2>
      <div class="vista-firma">
        {vista === "fallo" ? (
          <p class="error" role="alert">
            {traducir("firmar.errorImagen")}
          </p>
        ) : (
          <img
            key={url}
            src={url}
            alt={traducir("firmar.vistaPrevia")}
            onLoad={() => setCargada({ url, vista: "lista" })}
            onError={() => setCargada({ url, vista: "fallo" })}
          />
        )}
      </div>
      <label class="dialogo-campo casilla">
        <input type="checkbox" checked={quitarFondo} onChange={(e) => setQuitarFondo(e.currentTarget.checked)} />
        <span>{traducir("firmar.quitarFondo")}</span>
      </label>
      <NombreYGuardar nombre={nombre} alCambiar={setNombre} error={error} listo={vista === "lista" && !guardando} guardar={guardar} />
    </Dialogo>
  );
}

// --- initials on every page ----------------------------------------------------------------

// 70 points, rounded to whole millimetres.
const ANCHO_INICIALES_MM = 25;

function DialogoIniciales() {
  const concha = useConcha();
  const estado = useEstado();
  const p = concha.activaLista();
  const total = p?.info?.page_count ?? 0;
  const [firma, setFirma] = useState(concha.firmar.activa()?.id ?? "");
  const [todas, setTodas] = useState(true);
  const [rango, setRango] = useState("");
  const [esquina, setEsquina] = useState<Esquina>("abajoDerecha");
  const [ancho, setAncho] = useState(String(ANCHO_INICIALES_MM));

  const leido = todas ? { paginas: Array.from({ length: total }, (_, i) => i) } : leerRangos(rango, total);
  const mm = Number(ancho.trim().replace(",", "."));
  const anchoValido = ancho.trim() !== "" && Number.isFinite(mm) && mm >= 5 && mm <= 200;
  let mensaje: { texto: string; error: boolean } | null = null;
  if ("error" in leido) {
    if (rango.trim() !== "") {
      const detalle = "detalle" in leido ? leido.detalle : "";
      mensaje = { texto: traducir(`separar.${leido.error}`, { detalle, total }), error: true };
    }
  } else if (!anchoValido) mensaje = { texto: traducir("firmar.iniciales.anchoInvalido"), error: true };
  else mensaje = { texto: traducir("firmar.iniciales.resumen", { n: leido.paginas.length }), error: false };
  const paginas = "paginas" in leido ? leido.paginas : [];
  const listo = firma !== "" && paginas.length > 0 && anchoValido;

  return (
    <Dialogo titulo="titulo-iniciales" descripcion="ayuda-iniciales" clase="dialogo-firma" alCancelar={() => concha.firmar.cerrarDialogo()}>
      <h2 id="titulo-iniciales">{traducir("firmar.iniciales.titulo")}</h2>
      <p id="ayuda-iniciales" class="tenue">
        {traducir("firmar.iniciales.ayuda")}
      </p>
      <fieldset>
        <legend>{traducir("firmar.iniciales.firma")}</legend>
        <div class="iniciales-firmas">
          {estado.firma.biblioteca.map((f) => (
            <label key={f.id} class="iniciales-firma" title={f.nombre}>
              <input type="radio" name="firma-iniciales" checked={firma === f.id} onChange={() => setFirma(f.id)} />
              <img src={urlFirma(f.id)} alt={f.nombre} />
            </label>
          ))}
        </div>
      </fieldset>
      <fieldset>
        <legend>{traducir("firmar.iniciales.paginas")}</legend>
        <label>
          <input type="radio" name="paginas-iniciales" checked={todas} onChange={() => setTodas(true)} />
          <span>{traducir("firmar.iniciales.todas", { total })}</span>
        </label>
        <label>
          <input type="radio" name="paginas-iniciales" checked={!todas} onChange={() => setTodas(false)} />
          <span>{traducir("firmar.iniciales.rango")}</span>
        </label>
        <input
          type="text"
          placeholder="1-3, 5, 8-"
          aria-label={traducir("firmar.iniciales.rango")}
          value={rango}
          onFocus={() => setTodas(false)}
          onInput={(e) => setRango(e.currentTarget.value)}
        />
      </fieldset>
      <label class="dialogo-campo">
        <span>{traducir("firmar.iniciales.esquina")}</span>
        <select value={esquina} onChange={(e) => setEsquina(e.currentTarget.value as Esquina)}>
          {ESQUINAS.map((e) => (
            <option key={e} value={e}>
              {traducir(`firmar.iniciales.esquinas.${e}`)}
            </option>
          ))}
        </select>
      </label>
      <label class="dialogo-campo">
        <span>
          {traducir("firmar.ancho")} ({traducir("firmar.mm")})
        </span>
        <input type="text" inputMode="decimal" class="corto" value={ancho} onInput={(e) => setAncho(e.currentTarget.value)} />
      </label>
      {mensaje && (
        <p class={mensaje.error ? "error" : "tenue"} role={mensaje.error ? "alert" : "status"}>
          {mensaje.texto}
        </p>
      )}
      <div class="dialogo-botones">
        <button type="button" onClick={() => concha.firmar.cerrarDialogo()}>
          {traducir("firmar.cancelar")}
        </button>
        <button
          type="button"
          class="principal"
          disabled={!listo}
          onClick={() => concha.firmar.colocarIniciales(firma, paginas, esquina, mm * PUNTOS_POR_MM)}
        >
          {traducir("firmar.iniciales.colocar")}
        </button>
      </div>
    </Dialogo>
  );
}
