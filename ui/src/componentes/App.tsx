import { useConcha, useEstado } from "../concha/contexto";
import { aErrorMotor } from "../errores";
import { traducir } from "../i18n/texto";
import { Lector } from "../lector/Lector";
import { pestanaActiva, type Pestana } from "../modelo/pestanas";
import { Acerca } from "./Acerca";
import { Actualizar } from "./Actualizar";
import { Aviso } from "./Aviso";
import { Cinta } from "./Cinta";
import { Confirmacion } from "./Confirmacion";
import { Contrasena } from "./Contrasena";
import { Convertir } from "./Convertir";
import { Icono } from "./Iconos";
import { Inicio } from "./Inicio";
import { Pestanas } from "./Pestanas";

export function App() {
  const concha = useConcha();
  const estado = useEstado();
  const activa = pestanaActiva(estado.pestanas);
  return (
    <div class="app">
      <header class="barra">
        <span class="barra-nombre">{traducir("app.nombre")}</span>
        <button type="button" class="principal" title={traducir("barra.abrirAyuda")} onClick={() => void concha.documentos.dialogoAbrir()}>
          <Icono nombre="abrir" />
          <span>{traducir("barra.abrir")}</span>
        </button>
      </header>
      <Pestanas />
      <Aviso />
      {activa?.estado === "lista" && <Cinta pestana={activa} />}
      <main class="cuerpo">{activa ? <Cuerpo pestana={activa} /> : <Inicio />}</main>
      <Acerca />
      <Convertir />
      <Actualizar />
      <Confirmacion />
    </div>
  );
}

function Cuerpo({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  switch (pestana.estado) {
    case "cargando":
      return (
        <div class="vacio" role="status">
          <span class="girando" aria-hidden="true" />
          <p>{traducir("cargando", { nombre: pestana.titulo })}</p>
        </div>
      );
    case "error":
      return (
        <div class="vacio" role="alert">
          <h2>{traducir("errores.titulo", { nombre: pestana.titulo })}</h2>
          <p>{traducir(`errores.${aErrorMotor(pestana.error ?? "").tipo}`)}</p>
          <button type="button" onClick={() => void concha.documentos.cerrarPestana(pestana.clave)}>
            {traducir("errores.cerrar")}
          </button>
        </div>
      );
    case "bloqueada":
      return <Contrasena key={pestana.clave} pestana={pestana} />;
    case "lista":
      return <Lector pestana={pestana} />;
  }
}
