// A stand-in page: shows that the bridge is there, what the back end answers
// and a page image from the "qelpdf" scheme.
const raiz = document.getElementById("raiz");
const titulo = document.createElement("h1");
titulo.textContent = "QEL PDF";
const estado = document.createElement("p");
estado.id = "estado";
estado.textContent = window.__qel ? "puente listo" : "sin puente";
const imagen = document.createElement("img");
imagen.className = "pagina";
imagen.alt = "página 1";
imagen.src = "qelpdf://localhost/pagina/1/0?escala=1.00";
raiz.append(titulo, estado, imagen);
if (window.__qel) {
  window.__qel
    .invoke("plataforma")
    .then((p) => (estado.textContent = `puente listo · ${p} · ${navigator.language}`))
    .catch(() => {});
}
// Runs without WebDriver are told by the stand-in what to do once loaded.
if (window.__qel) {
  window.__qel
    .invoke("al_cargar")
    .then((accion) => {
      if (accion === "imprimir") window.print();
    })
    .catch(() => {});
}
