#include "shell/aplicacion.hpp"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "shell/esquemas.hpp"
#include "shell/impresion.hpp"
#include "shell/principal.hpp"
#include "shell/puente.hpp"
#include "shell/servicios.hpp"
#include "shell/ventana.hpp"

namespace qel_pdf::shell {

namespace {

// The path of the running program, read before anything could replace it.
std::filesystem::path programa_en_marcha() {
  std::error_code error;
  auto ruta = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : ruta;
}

}  // namespace

struct Aplicacion::Estado {
  explicit Estado(configuracion::Configuracion c) : configuracion(std::move(c)) {}

  void activar();
  void abrir(GFile** archivos, gint n);
  void pedir_salida();
  void reiniciar();
  void salir();

  configuracion::Configuracion configuracion;
  Servidor* servidor = nullptr;
  std::function<std::expected<void, std::string>()> preparar;
  bool automatizacion = false;
  std::vector<std::string> argumentos;
  std::filesystem::path programa = programa_en_marcha();
  GtkApplication* app = nullptr;
  std::unique_ptr<Puente> puente;
  std::unique_ptr<Esquemas> esquemas;
  std::unique_ptr<Servicios> servicios;
  std::unique_ptr<Ventana> ventana;
  std::unique_ptr<Impresora> impresora = std::make_unique<Impresora>();
  bool viva = false;  // the window exists
  bool volver_a_empezar = false;
  int codigo = 0;
};

Opciones opciones_de(int argc, char** argv) {
  Opciones o;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i] == nullptr ? std::string() : argv[i];
    if (i > 0 && a == "--automation") {
      o.automatizacion = true;
    } else {
      o.argumentos.push_back(a);
    }
  }
  return o;
}

Aplicacion::Aplicacion(configuracion::Configuracion configuracion)
    : e_(std::make_unique<Estado>(std::move(configuracion))) {}

Aplicacion::~Aplicacion() = default;

void Aplicacion::Estado::activar() {
  if (ventana) {
    if (viva) gtk_window_present(ventana->ventana());
    return;
  }
  ventana = std::make_unique<Ventana>(app, configuracion, *esquemas, *puente, automatizacion, [this] {
    viva = false;
    g_application_quit(G_APPLICATION(app));
  });
  viva = true;
  if (auto listo = preparar ? preparar() : std::expected<void, std::string>(); !listo) {
    std::fprintf(stderr, "QEL PDF no pudo prepararse: %s\n", listo.error().c_str());
    codigo = 1;
    ventana->destruir();
  }
}

void Aplicacion::Estado::abrir(GFile** archivos, gint n) {
  std::vector<std::string> uris;
  for (gint i = 0; i < n; ++i) {
    gchar* uri = g_file_get_uri(archivos[i]);
    uris.emplace_back(uri);
    g_free(uri);
  }
  servidor->abrir_urls(uris);
  if (viva) gtk_window_present(ventana->ventana());
}

void Aplicacion::Estado::pedir_salida() {
  if (servidor->salir_solicitado(std::nullopt)) salir();
}

void Aplicacion::Estado::reiniciar() {
  // A restart is the program's own request: it carries an exit code and is
  // never held, whatever the back end answers.
  servidor->salir_solicitado(0);
  volver_a_empezar = true;
  salir();
}

void Aplicacion::Estado::salir() {
  if (viva) ventana->destruir();
  g_application_quit(G_APPLICATION(app));
}

namespace {

int pasar_a_la_instancia(GtkApplication* app, const std::vector<std::string>& argumentos) {
  std::vector<char*> argv;
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // GApplication resolves relative paths against this process's working
  // directory and sends "open" (or "activate", without files) to the
  // running instance.
  return g_application_run(G_APPLICATION(app), static_cast<int>(argumentos.size()), argv.data());
}

// The window draws with the CPU (the web view's hardware acceleration is
// off), so neither GTK nor the web view needs OpenGL; setting it up anyway
// (GTK's GLX visuals, WebKit's EGL display for DMA-BUF buffers, in the
// window's process and again in the web process) loaded and started the
// system's GL driver twice before the page could paint, a tenth of a second
// each with a software driver. A user's own setting is kept.
void sin_gl() {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

int Aplicacion::ejecutar(int argc, char** argv, Servidor& servidor,
                         std::function<std::expected<void, std::string>()> preparar) {
  Estado& e = *e_;
  sin_gl();
  const Opciones opciones = opciones_de(argc, argv);
  e.argumentos = opciones.argumentos;
  e.automatizacion = opciones.automatizacion;
  e.servidor = &servidor;
  e.preparar = std::move(preparar);

  // The name the desktop shows for the program (dialogs without a title of
  // their own, the print dialog's job name), instead of the executable's.
  g_set_application_name(e.configuracion.producto.c_str());
  e.app = gtk_application_new(e.configuracion.identificador.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(e.app), nullptr, &error)) {
    std::fprintf(stderr, "no se pudo iniciar QEL PDF: %s\n", error->message);
    g_error_free(error);
    g_object_unref(e.app);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(e.app))) {
    const int estado = pasar_a_la_instancia(e.app, e.argumentos);
    g_object_unref(e.app);
    return estado;
  }

  e.puente = std::make_unique<Puente>(servidor, kOrigenPagina,
                                      [&e](Llamada llamada) { e.servicios->atender(std::move(llamada)); });
  e.esquemas = std::make_unique<Esquemas>(e.configuracion, servidor);
  e.servicios = std::make_unique<Servicios>(
      e.configuracion, *e.puente, [&e] { return e.viva ? e.ventana.get() : nullptr; },
      [&e] { e.reiniciar(); }, e.programa);

  g_signal_connect(e.app, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer d) { static_cast<Estado*>(d)->activar(); }), &e);
  g_signal_connect(e.app, "open",
                   G_CALLBACK(+[](GApplication*, GFile** archivos, gint n, gchar*, gpointer d) {
                     static_cast<Estado*>(d)->abrir(archivos, n);
                   }),
                   &e);
  GSimpleAction* salir = g_simple_action_new("quit", nullptr);
  g_signal_connect(salir, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                     static_cast<Estado*>(d)->pedir_salida();
                   }),
                   &e);
  g_action_map_add_action(G_ACTION_MAP(e.app), G_ACTION(salir));
  g_object_unref(salir);
  constexpr GSourceFunc al_senal = +[](gpointer d) -> gboolean {
    static_cast<Estado*>(d)->pedir_salida();
    return G_SOURCE_CONTINUE;
  };
  const guint senales[] = {g_unix_signal_add(SIGINT, al_senal, &e), g_unix_signal_add(SIGTERM, al_senal, &e),
                           g_unix_signal_add(SIGHUP, al_senal, &e)};

  // The command line's own files are not announced again: the back end took
  // them from argv before this call.
  char* solo_el_programa[] = {argv[0], nullptr};
  const int estado = g_application_run(G_APPLICATION(e.app), 1, solo_el_programa);

  for (guint s : senales) g_source_remove(s);
  e.ventana.reset();
  // After the window, whose going closes a print dialog still open.
  e.impresora.reset();
  e.servicios.reset();
  e.esquemas.reset();
  e.puente.reset();
  g_object_unref(e.app);
  e.app = nullptr;

  if (e.volver_a_empezar) {
    std::vector<char*> otra_vez;
    for (int i = 0; i < argc; ++i) otra_vez.push_back(argv[i]);
    otra_vez.push_back(nullptr);
    // The program by its path, not the running file: an update put in its
    // place starts, where /proc/self/exe would start the replaced one again.
    execv(e.programa.c_str(), otra_vez.data());
    std::perror("QEL PDF no pudo reiniciarse");
    return 1;
  }
  return e.codigo != 0 ? e.codigo : estado;
}

void Aplicacion::emitir(std::string evento, std::string carga_json) {
  en_hilo_principal([e = e_.get(), evento = std::move(evento), carga = std::move(carga_json)] {
    if (e->puente) e->puente->emitir(evento, carga);
  });
}

void Aplicacion::en_principal(std::move_only_function<void()> tarea) { en_hilo_principal(std::move(tarea)); }

std::expected<void, std::string> Aplicacion::imprimir(Impresion trabajo) {
  // A job that finds no window is dropped, which removes its file.
  en_hilo_principal([e = e_.get(), trabajo = std::move(trabajo)]() mutable {
    if (e->viva && e->impresora) e->impresora->imprimir(e->ventana->ventana(), std::move(trabajo));
  });
  return {};
}

}  // namespace qel_pdf::shell
