// Above the pages in edit mode: the style bar, one row of fixed height, which
// edits the selected element or, with nothing selected, the preferences for
// the next one. (The notes about what the document allows lie over the
// pages: Edicion.tsx.)
import { useRef } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { CampoConfirmado } from "../piezas/CampoConfirmado";
import { letrasNombradas } from "../i18n/letras";
import { traducir } from "../i18n/texto";
import { colorDeHex, hexDeColor, numeroEscrito } from "../modelo/capaEditar";
import {
  caracteresSinLetra,
  letrasQueFaltan,
  ponerEstilo,
  ponerMarca,
  ponerTapa,
  quitar,
  ALINEACIONES,
  FAMILIAS_ESTANDAR,
  type Color,
  type ElementoEdicion,
  type EstiloTexto,
  type Familia,
  type ParcheMarca,
} from "../modelo/edicion";
import type { HerramientaMarca } from "../modelo/herramientasEditar";
import type { Pestana } from "../modelo/pestanas";

let contadorUsos = 0;
const nuevoGrupo = (prefijo: string) => `${prefijo}-${++contadorUsos}`;

export function BarraEdicion({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const estado = useEstado();
  if (!pestana.info || !pestana.editar || pestana.id === null) return null;
  const sel = pestana.editar.elementos.find((el) => el.clave === pestana.editar?.seleccion);
  const herramienta = concha.edicion.herramientaDe(pestana);
  const operar = (f: Parameters<typeof concha.edicion.operar>[1]) => concha.edicion.operar(pestana.clave, f);
  const prefs = estado.edicion.preferencias;
  const cambiarPrefs = concha.edicion.cambiarPreferencias.bind(concha.edicion);

  let contenido;
  if (sel && (sel.tipo === "texto" || sel.tipo === "bloque")) {
    contenido = (
      <ControlesTexto
        titulo="texto"
        estilo={sel.estilo}
        original={sel.tipo === "bloque"}
        aviso={avisoLetras(sel)}
        alCambiar={(parche, grupo) => operar((e) => ponerEstilo(e, sel.clave, parche, grupo))}
      />
    );
  } else if (sel?.tipo === "tapa") {
    contenido = (
      <>
        <Titulo clave="tapa" />
        <SelectorColor color={sel.color} alCambiar={(color, grupo) => operar((e) => ponerTapa(e, sel.clave, { color }, grupo))} />
        <SoloCubrir borrar={sel.borrar} alCambiar={(borrar) => operar((e) => ponerTapa(e, sel.clave, { borrar }, null))} />
      </>
    );
  } else if (sel?.tipo === "marca") {
    const m = sel.marca;
    contenido = (
      <ControlesMarca
        titulo="marca"
        color={m.color}
        grosor={"grosor" in m ? m.grosor : undefined}
        opacidad={"opacidad" in m ? m.opacidad : undefined}
        flecha={m.tipo === "linea" ? m.flecha : undefined}
        alCambiar={(parche, grupo) => operar((e) => ponerMarca(e, sel.clave, parche, grupo))}
      />
    );
  } else if (herramienta === "agregarTexto") {
    contenido = (
      <ControlesTexto
        titulo="textoProximo"
        estilo={prefs.estilo}
        original={false}
        aviso={null}
        alCambiar={(parche) => cambiarPrefs((p) => ({ ...p, estilo: { ...p.estilo, ...parche } }))}
      />
    );
  } else if (herramienta === "tapar") {
    const color = prefs.tapa.color;
    contenido = (
      <>
        <Titulo clave="tapaProximo" />
        <label class="propiedades-control">
          <input
            type="checkbox"
            checked={color === null}
            onChange={(e) => {
              const auto = e.currentTarget.checked;
              cambiarPrefs((p) => ({ ...p, tapa: { ...p.tapa, color: auto ? null : [255, 255, 255] } }));
            }}
          />
          {traducir("editar.colorFondo")}
        </label>
        {color !== null && <SelectorColor color={color} alCambiar={(c) => cambiarPrefs((p) => ({ ...p, tapa: { ...p.tapa, color: c } }))} />}
        <SoloCubrir borrar={prefs.tapa.borrar} alCambiar={(borrar) => cambiarPrefs((p) => ({ ...p, tapa: { ...p.tapa, borrar } }))} />
      </>
    );
  } else if (herramienta !== null && herramienta !== "editarTexto") {
    const h: HerramientaMarca = herramienta;
    const pm = prefs.marcas[h];
    const conGrosor = h === "rectangulo" || h === "linea" || h === "flecha" || h === "lapiz";
    contenido = (
      <ControlesMarca
        titulo="marcaProximo"
        color={pm.color}
        grosor={conGrosor ? pm.grosor : undefined}
        opacidad={h === "nota" ? undefined : pm.opacidad}
        flecha={undefined}
        alCambiar={(parche) =>
          cambiarPrefs((p) => ({
            ...p,
            marcas: {
              ...p.marcas,
              [h]: {
                color: parche.color ?? pm.color,
                grosor: parche.grosor ?? pm.grosor,
                opacidad: parche.opacidad ?? pm.opacidad,
              },
            },
          }))
        }
      />
    );
  } else {
    contenido = (
      <span class="tenue propiedades-pista" data-recorte>
        {traducir(herramienta === "editarTexto" ? "editar.pistaEditarTexto" : "editar.pista")}
      </span>
    );
  }

  return (
    <div class="barra-edicion">
      <div class="propiedades" role="toolbar" aria-label={traducir("editar.propiedades")}>
        {contenido}
        {sel && (
          <button type="button" class="propiedades-quitar" onClick={() => operar((e) => quitar(e, sel.clave))}>
            {traducir("editar.quitar")}
          </button>
        )}
      </div>
    </div>
  );
}

function Titulo({ clave }: { clave: string }) {
  return <strong class="propiedades-titulo">{traducir(`editar.titulos.${clave}`)}</strong>;
}

// The warning line of a paragraph or box: the original font that cannot be
// used, the letters it lacks, and the characters no font will write.
export function avisoLetras(el: Extract<ElementoEdicion, { tipo: "texto" | "bloque" }>): string | null {
  const partes: string[] = [];
  if (el.tipo === "bloque" && el.estilo.familia === "original") {
    const familia = traducir(`editar.familias.${el.bloque.familia === "original" ? "helvetica" : el.bloque.familia}`);
    const faltan = letrasQueFaltan(el.texto, el.bloque.disponibles);
    if (faltan === null) partes.push(traducir("editar.letraNoSirve", { familia }));
    else if (faltan.length > 0) partes.push(traducir("editar.letraFaltan", { ...letrasNombradas(faltan), familia }));
  }
  const signos = caracteresSinLetra(el.texto, el.estilo.familia, el.tipo === "bloque" ? el.bloque.disponibles : null);
  if (signos.length > 0) partes.push(traducir("editar.signos", letrasNombradas(signos)));
  return partes.length ? partes.join(" ") : null;
}

function ControlesTexto(props: {
  titulo: string;
  estilo: EstiloTexto;
  original: boolean;
  aviso: string | null;
  alCambiar: (parche: Partial<EstiloTexto>, grupo: string | null) => void;
}) {
  const { estilo } = props;
  const familias: readonly Familia[] = props.original ? ["original", ...FAMILIAS_ESTANDAR] : FAMILIAS_ESTANDAR;
  const enOriginal = estilo.familia === "original";
  return (
    <>
      <Titulo clave={props.titulo} />
      <label class="propiedades-control">
        <span>{traducir("editar.letra")}</span>
        <select value={estilo.familia} onChange={(e) => props.alCambiar({ familia: e.currentTarget.value as Familia }, null)}>
          {familias.map((f) => (
            <option key={f} value={f}>
              {traducir(`editar.familias.${f}`)}
            </option>
          ))}
        </select>
      </label>
      <CampoNumero
        etiqueta={traducir("editar.tamano")}
        valor={estilo.tamano}
        min={4}
        max={200}
        alCambiar={(tamano) => props.alCambiar({ tamano }, null)}
      />
      <SelectorColor color={estilo.color} alCambiar={(color, grupo) => props.alCambiar({ color }, grupo)} />
      <span class="propiedades-grupo" role="group" aria-label={traducir("editar.estiloLetra")}>
        {(["negrita", "cursiva"] as const).map((k) => (
          <button
            key={k}
            type="button"
            class={`propiedades-${k}`}
            aria-pressed={estilo[k]}
            aria-label={traducir(`editar.${k}`)}
            title={traducir(enOriginal ? "editar.estiloOriginal" : `editar.${k}`)}
            disabled={enOriginal}
            onClick={() => props.alCambiar({ [k]: !estilo[k] }, null)}
          >
            {traducir(`editar.${k}Corta`)}
          </button>
        ))}
      </span>
      <span class="propiedades-grupo" role="group" aria-label={traducir("editar.alineacion")}>
        {ALINEACIONES.map((a) => (
          <button
            key={a}
            type="button"
            aria-pressed={estilo.alineacion === a}
            title={traducir(`editar.alineaciones.${a}`)}
            onClick={() => props.alCambiar({ alineacion: a }, null)}
          >
            <IconoAlineacion a={a} />
          </button>
        ))}
      </span>
      {props.aviso && (
        <span class="propiedades-aviso" role="status" data-recorte>
          {props.aviso}
        </span>
      )}
    </>
  );
}

function ControlesMarca(props: {
  titulo: string;
  color: Color;
  grosor: number | undefined;
  opacidad: number | undefined;
  flecha: boolean | undefined;
  alCambiar: (parche: ParcheMarca, grupo: string | null) => void;
}) {
  const grupoOpacidad = useRef(nuevoGrupo("opacidad"));
  return (
    <>
      <Titulo clave={props.titulo} />
      <SelectorColor color={props.color} alCambiar={(color, grupo) => props.alCambiar({ color }, grupo)} />
      {props.grosor !== undefined && (
        <CampoNumero etiqueta={traducir("editar.grosor")} valor={props.grosor} min={0.5} max={20} alCambiar={(grosor) => props.alCambiar({ grosor }, null)} />
      )}
      {props.opacidad !== undefined && (
        <label class="propiedades-control">
          <span>{traducir("editar.opacidad")}</span>
          <input
            type="range"
            min={10}
            max={100}
            step={5}
            value={Math.round(props.opacidad * 100)}
            onPointerDown={() => (grupoOpacidad.current = nuevoGrupo("opacidad"))}
            onFocus={() => (grupoOpacidad.current = nuevoGrupo("opacidad"))}
            onInput={(e) => props.alCambiar({ opacidad: Number(e.currentTarget.value) / 100 }, grupoOpacidad.current)}
          />
        </label>
      )}
      {props.flecha !== undefined && (
        <label class="propiedades-control">
          <input type="checkbox" checked={props.flecha} onChange={(e) => props.alCambiar({ flecha: e.currentTarget.checked }, null)} />
          {traducir("editar.conFlecha")}
        </label>
      )}
    </>
  );
}

// One use of the colour picker (from taking the focus) is one undo step.
function SelectorColor({ color, alCambiar }: { color: Color; alCambiar: (c: Color, grupo: string) => void }) {
  const grupo = useRef(nuevoGrupo("color"));
  return (
    <label class="propiedades-control">
      <span class="solo-lector">{traducir("editar.color")}</span>
      <input
        type="color"
        title={traducir("editar.color")}
        value={hexDeColor(color)}
        onFocus={() => (grupo.current = nuevoGrupo("color"))}
        onInput={(e) => {
          const c = colorDeHex(e.currentTarget.value);
          if (c) alCambiar(c, grupo.current);
        }}
      />
    </label>
  );
}

function SoloCubrir({ borrar, alCambiar }: { borrar: boolean; alCambiar: (borrar: boolean) => void }) {
  return (
    <>
      <label class="propiedades-control" title={traducir("editar.soloCubrirAyuda")}>
        <input type="checkbox" checked={!borrar} onChange={(e) => alCambiar(!e.currentTarget.checked)} />
        {traducir("editar.soloCubrir")}
      </label>
      <span class="propiedades-nota-corta tenue" data-recorte>
        {traducir(borrar ? "editar.taparBorra" : "editar.taparCubre")}
      </span>
    </>
  );
}

// A number typed and committed with Enter or on leaving the field; a value out
// of range, blank or not a number puts the old one back.
function CampoNumero(props: { etiqueta: string; valor: number; min: number; max: number; alCambiar: (v: number) => void }) {
  const aceptar = (texto: string) => {
    const v = numeroEscrito(texto, props.min, props.max);
    if (v === null || v === props.valor) return false;
    props.alCambiar(v);
    return true;
  };
  return (
    <label class="propiedades-control">
      <span>{props.etiqueta}</span>
      <CampoConfirmado valor={String(props.valor)} clase="propiedades-numero" aceptar={aceptar} />
      <span class="tenue">{traducir("editar.pt")}</span>
    </label>
  );
}

function IconoAlineacion({ a }: { a: (typeof ALINEACIONES)[number] }) {
  const lineas = {
    izquierda: "M4 6h16 M4 10h10 M4 14h16 M4 18h10",
    centro: "M4 6h16 M7 10h10 M4 14h16 M7 18h10",
    derecha: "M4 6h16 M10 10h10 M4 14h16 M10 18h10",
    justificada: "M4 6h16 M4 10h16 M4 14h16 M4 18h16",
  };
  return (
    <svg class="icono" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" focusable="false">
      <path d={lineas[a]} fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" />
    </svg>
  );
}
