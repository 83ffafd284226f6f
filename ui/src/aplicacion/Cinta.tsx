import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import {
  CINTA,
  cintaDesactivada,
  cintaElegida,
  cintasMostradas,
  estadosHerramientas,
  ordenDePlegado,
  type EstadoHerramienta,
  type Herramienta,
  type IdHerramienta,
} from "../modelo/cinta";
import { herramientasEditar } from "../modelo/herramientasEditar";
import type { Pestana } from "../modelo/pestanas";
import { porcentaje } from "../modelo/visor";
import { enfocarVisor } from "../lector/Visor";
import { Icono } from "../piezas/Iconos";

export function Cinta({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const estado = useEstado();
  const elegida = cintaElegida(pestana, estado.cinta);
  const org = concha.organizador;
  const clave = pestana.clave;
  const lista = pestana.organizar;

  const acciones: Record<IdHerramienta, () => void> = {
    abrir: () => void concha.documentos.dialogoAbrir(),
    guardarComo: () => concha.menu("guardarComo"),
    imprimir: () => void concha.impresion.imprimir(),
    buscar: () => concha.lector.abrirBusqueda(),
    alejar: () => concha.lector.alejar(),
    acercar: () => concha.lector.acercar(),
    ajustar: () => concha.lector.ajustar(),
    miniaturas: () => concha.lector.alternarLateral(),
    ...herramientasEditar((h) => concha.edicion.elegir(h, true)),
    deshacerEdicion: () => concha.edicion.deshacer(),
    rehacerEdicion: () => concha.edicion.rehacer(),
    guardarEditado: () => void concha.edicion.guardar(),
    rotarIzq: () => org.rotarSeleccion(clave, -90),
    rotarDer: () => org.rotarSeleccion(clave, 90),
    borrar: () => org.borrarSeleccion(clave),
    insertar: () => void org.insertar(clave),
    extraer: () => void org.guardar(clave, true),
    separar: () => org.abrirSeparar(clave),
    juntar: () => void org.juntar(),
    deshacer: () => org.deshacer(clave),
    rehacer: () => org.rehacer(clave),
    guardar: () => void org.guardar(clave, false),
    colocar: () => concha.firmar.colocar(),
    dibujar: () => concha.firmar.dibujar(),
    importar: () => void concha.firmar.importar(),
    iniciales: () => concha.firmar.iniciales(),
    lugares: () => concha.firmar.alternarLugares(),
    deshacerFirmas: () => concha.firmar.deshacer(),
    rehacerFirmas: () => concha.firmar.rehacer(),
    quitarTodas: () => concha.firmar.quitarTodas(),
    guardarFirmado: () => void concha.firmar.guardar(),
    verificarFirmas: () => concha.verificacion.alternarPanel(),
    firmaDigital: () => void concha.firmaDigital.abrir(clave),
    aWord: () => void concha.convertir.enPestana(pestana.clave, "aWord", false),
    aImagenes: () => void concha.convertir.enPestana(pestana.clave, "aImagenes", false),
    aTexto: () => void concha.convertir.enPestana(pestana.clave, "aTexto", false),
    aPdf: () => void concha.convertir.aPdf(),
  };
  const estados = estadosHerramientas(pestana, {
    lateral: estado.lateral.visible,
    colocando: estado.firma.colocando,
    mostrarLugares: estado.firma.mostrarLugares,
    panelFirmas: estado.verificacion.panel,
    convirtiendo: estado.convertir.ocupado,
    herramientaEditar: concha.edicion.herramientaDe(pestana),
  });

  return (
    <div class="cinta" role="toolbar" aria-label={traducir("cinta.etiqueta")}>
      <div class="cinta-cabeza">
        <div class="cinta-pestanas" role="tablist">
          {cintasMostradas().map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              class="cinta-pestana"
              aria-selected={id === elegida}
              disabled={cintaDesactivada(pestana, id)}
              onClick={() => concha.cambiarModo(clave, id)}
            >
              {traducir(`cinta.pestanas.${id}`)}
            </button>
          ))}
        </div>
        {pestana.modo === "organizar" && lista ? (
          <div class="cinta-extra">
            <span class="tenue" aria-live="polite">
              {lista.seleccion.length > 0
                ? traducir("organizar.seleccionadas", { n: lista.seleccion.length, total: lista.paginas.length })
                : traducir("organizar.total", { total: lista.paginas.length })}
            </span>
          </div>
        ) : (
          pestana.info && <CampoPagina pestana={pestana} />
        )}
      </div>
      <Herramientas key={elegida} herramientas={CINTA[elegida]} estados={estados} acciones={acciones} />
    </div>
  );
}

// One row of tools that never wraps: when it does not fit, whole groups
// show their icons only (their names go to the tooltip and stay the
// buttons' accessible names), in the order `ordenDePlegado` gives, until it
// fits; a wider window gives the names back.
function Herramientas(props: {
  herramientas: Herramienta[];
  estados: Partial<Record<IdHerramienta, EstadoHerramienta>>;
  acciones: Record<IdHerramienta, () => void>;
}) {
  const { herramientas, estados, acciones } = props;
  const fila = useRef<HTMLDivElement>(null);
  const [plegados, setPlegados] = useState(0);
  const orden = ordenDePlegado(herramientas);
  const sinNombre = new Set(orden.slice(0, plegados));

  const grupos = useRef(orden.length);
  grupos.current = orden.length;

  useLayoutEffect(() => {
    const f = fila.current;
    if (f && f.scrollWidth > f.clientWidth && plegados < orden.length) setPlegados(plegados + 1);
  });
  // A narrower window folds one more group (the effect above goes on until
  // the row fits); a wider one starts again from none folded.
  useEffect(() => {
    const f = fila.current;
    if (!f || typeof ResizeObserver === "undefined") return;
    let ancho = f.clientWidth;
    const observador = new ResizeObserver(() => {
      if (f.clientWidth > ancho) setPlegados(0);
      else if (f.scrollWidth > f.clientWidth) setPlegados((n) => Math.min(n + 1, grupos.current));
      ancho = f.clientWidth;
    });
    observador.observe(f);
    return () => observador.disconnect();
  }, []);

  return (
    <div ref={fila} class="cinta-herramientas">
      {herramientas.map((h, i) => {
        const e = estados[h.id] ?? {};
        const nombre = traducir(`cinta.herramientas.${h.id}.nombre`);
        const ayuda = traducir(`cinta.herramientas.${h.id}.ayuda`);
        const plegada = sinNombre.has(h.grupo);
        return [
          i > 0 && herramientas[i - 1].grupo !== h.grupo && <span key={`s${i}`} class="cinta-separador" aria-hidden="true" />,
          <button
            key={h.id}
            type="button"
            class={`cinta-herramienta${h.principal ? " principal" : ""}${plegada ? " plegada" : ""}`}
            data-herramienta={h.id}
            title={plegada ? `${nombre}\n${ayuda}` : ayuda}
            disabled={e.desactivada}
            aria-pressed={e.pulsada}
            onClick={acciones[h.id]}
          >
            <Icono nombre={h.id} />
            <span class={plegada ? "solo-lector" : undefined}>{nombre}</span>
          </button>,
        ];
      })}
    </div>
  );
}

function CampoPagina({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const [texto, setTexto] = useState(String(pestana.pagina + 1));
  useEffect(() => setTexto(String(pestana.pagina + 1)), [pestana.pagina, pestana.salto, pestana.clave]);
  return (
    <div class="cinta-extra">
      <label class="cinta-pagina">
        <span class="solo-lector">{traducir("barra.pagina")}</span>
        <input
          type="text"
          inputMode="numeric"
          value={texto}
          onInput={(e) => setTexto(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            const n = parseInt(texto, 10);
            concha.lector.irAPagina(pestana.clave, Number.isNaN(n) ? 0 : n - 1, true);
            enfocarVisor();
          }}
        />
      </label>
      <span class="tenue">{traducir("barra.de", { total: pestana.info?.page_count ?? 0 })}</span>
      <span class="cinta-zoom">{porcentaje(pestana.zoom)}</span>
    </div>
  );
}
