import { useConcha, useEstado } from "../concha/contexto";
import { BarraEdicion } from "../edicion/BarraEdicion";
import { Edicion } from "../edicion/Edicion";
import { aErrorMotor } from "../errores";
import { DialogosFirma } from "../firmar/Dialogos";
import { Firmar } from "../firmar/Firmar";
import { traducir } from "../i18n/texto";
import { Lector } from "../lector/Lector";
import { buscarPestana, pestanaActiva, type Pestana } from "../modelo/pestanas";
import { ContrasenaFuente } from "../organizador/ContrasenaFuente";
import { Organizador } from "../organizador/Organizador";
import { Separar } from "../organizador/Separar";
import { Acerca } from "./Acerca";
import { Actualizar } from "./Actualizar";
import { Aviso } from "../piezas/Aviso";
import { Cinta } from "./Cinta";
import { Confirmacion } from "../piezas/Confirmacion";
import { Contrasena } from "./Contrasena";
import { BandaFirmas, DialogoFirmaDigital, PanelFirmas } from "../firmar/FirmasDigitales";
import { Convertir } from "../convertir/Convertir";
import { Icono } from "../piezas/Iconos";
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
        <Aviso />
        <button type="button" class="principal" title={traducir("barra.abrirAyuda")} onClick={() => void concha.documentos.dialogoAbrir()}>
          <Icono nombre="abrir" />
          <span>{traducir("barra.abrir")}</span>
        </button>
        <button type="button" title={traducir("barra.juntarAyuda")} onClick={() => void concha.organizador.juntar()}>
          <Icono nombre="juntar" />
          <span>{traducir("barra.juntar")}</span>
        </button>
      </header>
      <Pestanas />
      {activa?.estado === "lista" && <Cinta pestana={activa} />}
      {activa?.estado === "lista" && activa.modo === "editar" && <BarraEdicion pestana={activa} />}
      {activa?.estado === "lista" && <BandaFirmas pestana={activa} />}
      <main class="cuerpo">
        <div class="cuerpo-documento">{activa ? <Cuerpo pestana={activa} /> : <Inicio />}</div>
        {activa?.estado === "lista" && <PanelFirmas pestana={activa} />}
      </main>
      <Acerca />
      <DialogoSeparar />
      {estado.contrasenaFuente && <ContrasenaFuente key={estado.contrasenaFuente.nombre} {...estado.contrasenaFuente} />}
      <DialogosFirma />
      <Convertir />
      <Actualizar />
      <DialogoFirmaDigital />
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
      if (pestana.modo === "organizar" && pestana.organizar) {
        return <Organizador key={pestana.clave} pestana={pestana} estado={pestana.organizar} />;
      }
      if (pestana.modo === "firmar") return <Firmar pestana={pestana} />;
      return pestana.modo === "editar" ? <Edicion pestana={pestana} /> : <Lector pestana={pestana} />;
  }
}

function DialogoSeparar() {
  const estado = useEstado();
  const pestana = estado.separar === null ? null : buscarPestana(estado.pestanas, estado.separar);
  if (!pestana?.organizar) return null;
  return <Separar key={pestana.clave} clave={pestana.clave} total={pestana.organizar.paginas.length} />;
}
