import { useConcha, useEstado } from "../concha/contexto";
import type { HerramientaInicio } from "../concha/interfaz";
import { traducir } from "../i18n/texto";
import { carpetaParaMostrar, nombreArchivo } from "../modelo/rutas";
import { Icono, type NombreIcono } from "../piezas/Iconos";

// The tool cards in their groups. Only groups with tools are shown.
export const GRUPOS: { id: string; herramientas: { id: HerramientaInicio; icono: NombreIcono }[] }[] = [
  {
    id: "leer",
    herramientas: [
      { id: "abrir", icono: "abrir" },
      { id: "imprimir", icono: "imprimir" },
    ],
  },
  {
    id: "organizar",
    herramientas: [
      { id: "juntar", icono: "juntar" },
      { id: "organizar", icono: "organizar" },
      { id: "separar", icono: "separar" },
      { id: "extraer", icono: "extraer" },
      { id: "rotar", icono: "rotar" },
    ],
  },
  {
    id: "firmar",
    herramientas: [
      { id: "firmaDibujada", icono: "dibujar" },
      { id: "timbre", icono: "importar" },
      { id: "firmaDigital", icono: "firmaDigital" },
    ],
  },
  {
    id: "editar",
    herramientas: [
      { id: "editarTexto", icono: "editarTexto" },
      { id: "agregarTexto", icono: "agregarTexto" },
      { id: "anotar", icono: "anotar" },
    ],
  },
  {
    id: "convertir",
    herramientas: [
      { id: "aWord", icono: "aWord" },
      { id: "aImagenes", icono: "aImagenes" },
      { id: "aTexto", icono: "aTexto" },
      { id: "aPdf", icono: "aPdf" },
    ],
  },
];

// While a conversion runs the conversion cards wait.
const CONVERSIONES: readonly HerramientaInicio[] = ["aWord", "aImagenes", "aTexto", "aPdf"];

export function Inicio() {
  const concha = useConcha();
  const { recientes, convertir } = useEstado();
  return (
    <div class="inicio">
      <section class="inicio-herramientas">
        <h1 class="inicio-titulo">{traducir("inicio.titulo")}</h1>
        {GRUPOS.filter((g) => g.herramientas.length > 0).map((g) => (
          <section key={g.id} class="inicio-grupo" aria-labelledby={`grupo-${g.id}`}>
            <h2 id={`grupo-${g.id}`}>{traducir(`inicio.grupos.${g.id}`)}</h2>
            <div class="inicio-tarjetas">
              {g.herramientas.map((h) => (
                <button
                  key={h.id}
                  type="button"
                  class="inicio-tarjeta"
                  disabled={convertir.ocupado && CONVERSIONES.includes(h.id)}
                  onClick={() => void concha.documentos.herramientaInicio(h.id)}
                >
                  <span class="inicio-icono">
                    <Icono nombre={h.icono} />
                  </span>
                  <span class="inicio-tarjeta-titulo">{traducir(`inicio.herramientas.${h.id}.titulo`)}</span>
                  <span class="inicio-tarjeta-texto tenue">{traducir(`inicio.herramientas.${h.id}.texto`)}</span>
                </button>
              ))}
            </div>
          </section>
        ))}
        <p class="inicio-pie tenue">{traducir("inicio.soltar")}</p>
        <p class="inicio-pie tenue">{traducir("inicio.privacidad")}</p>
      </section>
      <section class="inicio-recientes" aria-labelledby="titulo-recientes">
        <div class="inicio-recientes-cabeza">
          <h2 id="titulo-recientes">{traducir("inicio.recientes")}</h2>
          {recientes.length > 0 && (
            <button type="button" class="enlace" onClick={() => concha.documentos.limpiarRecientes()}>
              {traducir("inicio.limpiar")}
            </button>
          )}
        </div>
        {recientes.length === 0 ? (
          <p class="tenue">{traducir("inicio.sinRecientes")}</p>
        ) : (
          <ul class="inicio-lista">
            {recientes.map((ruta) => (
              <li key={ruta} class="inicio-reciente">
                <button type="button" class="inicio-abrir-reciente" title={ruta} onClick={() => void concha.documentos.abrirReciente(ruta)}>
                  <Icono nombre="documento" />
                  <span class="inicio-reciente-textos">
                    <span class="inicio-reciente-nombre">{nombreArchivo(ruta)}</span>
                    <span class="inicio-reciente-carpeta tenue">{carpetaParaMostrar(ruta)}</span>
                  </span>
                </button>
                <button
                  type="button"
                  class="inicio-quitar"
                  aria-label={traducir("inicio.quitar")}
                  title={traducir("inicio.quitar")}
                  onClick={() => concha.documentos.quitarReciente(ruta)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
