// The page's bridge to the shell: window.__qel. Injected at document start
// into the app's own page. Every message to the shell is JSON text; the shell
// answers each call with an envelope {ok, n, valor}: n is the number of
// progress messages it sent for the call, which may still be on their way, so
// the promise settles only once they have all arrived. The envelope comes as
// the message of the postMessage promise's rejection, the one answer the
// shell can send without building a script value in its own process (see
// entregar in puente.cpp); a rejection whose message is no envelope is the
// shell refusing the message itself.
(() => {
  "use strict";
  if (window.__qel) return;
  const manejador = window.webkit.messageHandlers.qel;
  const enviar = (mensaje) =>
    manejador.postMessage(JSON.stringify(mensaje)).then(
      () => {
        throw new Error("la orden terminó sin respuesta");
      },
      (e) => {
        const texto = e?.message;
        if (typeof texto === "string" && texto.startsWith("{")) return texto;
        throw e;
      },
    );

  let siguienteCanal = 1;
  const canales = new Map(); // id -> { alRecibir, recibidos }
  const esperas = new Set(); // { ids, total, listo }
  const escuchas = new Map(); // evento -> Set of handlers

  const recibidos = (ids) => ids.reduce((suma, id) => suma + (canales.get(id)?.recibidos ?? 0), 0);

  function canalesEn(valor, ids) {
    if (valor === null || typeof valor !== "object" || ArrayBuffer.isView(valor)) return;
    if (typeof valor.__canal === "number" && canales.has(valor.__canal)) ids.push(valor.__canal);
    for (const hijo of Object.values(valor)) canalesEn(hijo, ids);
  }

  function esperar(ids, total) {
    if (recibidos(ids) >= total) return Promise.resolve();
    return new Promise((listo) => esperas.add({ ids, total, listo }));
  }

  function cuerpo(tipo, nombre, args) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return { tipo, nombre, bytes: Array.from(bytes) };
    }
    return { tipo, nombre, args: args ?? {} };
  }

  async function llamar(tipo, nombre, args) {
    const ids = [];
    canalesEn(args, ids);
    let sobre;
    try {
      sobre = JSON.parse(await enviar(cuerpo(tipo, nombre, args)));
    } catch (e) {
      ids.forEach((id) => canales.delete(id));
      throw String(e?.message ?? e);
    }
    await esperar(ids, sobre.n);
    ids.forEach((id) => canales.delete(id));
    if (sobre.ok) return sobre.valor;
    throw sobre.valor;
  }

  function avisarEscuchas(evento) {
    const n = escuchas.get(evento)?.size ?? 0;
    enviar({ tipo: "escucha", nombre: evento, args: { n } }).catch(() => {});
  }

  const qel = {
    invoke: (nombre, args) => llamar("invoke", nombre, args),
    servicio: (nombre, args) => llamar("servicio", nombre, args),
    listen(evento, manejador) {
      if (!escuchas.has(evento)) escuchas.set(evento, new Set());
      const conjunto = escuchas.get(evento);
      const propio = (carga) => manejador(carga);
      conjunto.add(propio);
      avisarEscuchas(evento);
      return () => {
        if (conjunto.delete(propio)) avisarEscuchas(evento);
      };
    },
    canal(alRecibir) {
      const id = siguienteCanal++;
      canales.set(id, { alRecibir, recibidos: 0 });
      return { __canal: id };
    },
    // Called by the shell.
    __emitir(evento, cargaJson) {
      const carga = JSON.parse(cargaJson);
      for (const manejador of [...(escuchas.get(evento) ?? [])]) {
        try {
          manejador(carga);
        } catch (e) {
          console.error(e);
        }
      }
    },
    __avance(id, mensajeJson) {
      const canal = canales.get(id);
      if (!canal) return;
      canal.recibidos++;
      try {
        canal.alRecibir(JSON.parse(mensajeJson));
      } catch (e) {
        console.error(e);
      }
      for (const espera of [...esperas]) {
        if (recibidos(espera.ids) >= espera.total) {
          esperas.delete(espera);
          espera.listo();
        }
      }
    },
  };
  Object.defineProperty(window, "__qel", { value: Object.freeze(qel), writable: false, configurable: false });
})();
