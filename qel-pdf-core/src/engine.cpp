#include "qel_pdf_core/engine.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "memoria.hpp"
#include "mupdf.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::engine {

using types::DocId;

using Job = std::move_only_function<void(Estado&)>;

// An unbounded multi-producer, single-consumer channel of jobs.
class Cola {
 public:
  bool poner(Job job) {
    {
      std::lock_guard cerrojo(mutex_);
      if (terminada_) return false;
      trabajos_.push_back(std::move(job));
    }
    hay_trabajo_.notify_one();
    return true;
  }

  // The next job, or none once the channel is closed and drained. Drained
  // and ended under one lock: a job put between the two would wait for an
  // answer that no thread is left to give.
  std::optional<Job> tomar() {
    std::unique_lock cerrojo(mutex_);
    hay_trabajo_.wait(cerrojo, [&] { return cerrada_ || !trabajos_.empty(); });
    if (trabajos_.empty()) {
      terminada_ = true;
      return std::nullopt;
    }
    Job job = std::move(trabajos_.front());
    trabajos_.pop_front();
    return job;
  }

  void cerrar() {
    {
      std::lock_guard cerrojo(mutex_);
      cerrada_ = true;
    }
    hay_trabajo_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable hay_trabajo_;
  std::deque<Job> trabajos_;
  bool cerrada_ = false;
  bool terminada_ = false;
};

// The sending end shared by every copy of a handle, and the engine thread.
// The channel closes when the last copy goes, or earlier at shutdown; then the
// thread finishes the jobs already queued and is joined, so that nothing of
// it outlives the program's end.
class Emisor {
 public:
  Emisor(std::shared_ptr<Cola> cola, std::thread hilo) : cola_(std::move(cola)), hilo_(std::move(hilo)) {}
  Emisor(const Emisor&) = delete;
  Emisor& operator=(const Emisor&) = delete;
  ~Emisor() { terminar(); }
  Cola& cola() const { return *cola_; }

  // A job that holds the last copy ends on the engine thread, which cannot
  // wait for itself: there the thread is left to end on its own, right after.
  void terminar() {
    cola_->cerrar();
    std::lock_guard cerrojo(mutex_);
    if (!hilo_.joinable()) return;
    if (hilo_.get_id() == std::this_thread::get_id())
      hilo_.detach();
    else
      hilo_.join();
  }

 private:
  std::shared_ptr<Cola> cola_;
  std::mutex mutex_;
  std::thread hilo_;
};

namespace {

// The queue whose jobs the calling thread runs, if it is an engine thread.
thread_local const Cola* cola_del_hilo = nullptr;

void bucle(const std::shared_ptr<Cola>& cola) {
  pthread_setname_np(pthread_self(), "qel-pdf-motor");
  memoria::para_este_hilo();
  cola_del_hilo = cola.get();
  Estado estado;
  // Each job is a unit of work of its own (peticiones.hpp).
  while (auto job = cola->tomar()) (*job)(estado);
}

}  // namespace

EngineError detalle::error_de_excepcion(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const mupdf::Fallo& f) {
    return mupdf::error_de(f);
  } catch (...) {
    return trabajo::o_agotado(EngineError::internal(kFalloInesperado));
  }
}

EngineError detalle::error_del_turno(EngineError e) { return trabajo::o_agotado(std::move(e)); }

bool detalle::vencido() { return !trabajo::a_tiempo() && trabajo::por_tiempo(); }

void detalle::despues_del_turno() {
  if (trabajo::agotado()) mupdf::vaciar_almacen();
}

Engine Engine::start() {
  memoria::para_el_proceso();
  auto cola = std::make_shared<Cola>();
  std::thread hilo;
  try {
    // MuPDF's writer marks what a document reaches one call per level: the
    // engine's stack is what bounds the documents it can write
    // (`limites::kPilaDelMotor`). std::thread takes the stack size of the
    // process's default attributes, set for this one thread and put back.
    pthread_attr_t antes;
    const bool leidos = pthread_getattr_default_np(&antes) == 0;
    pthread_attr_t con_pila;
    pthread_attr_init(&con_pila);
    pthread_attr_setstacksize(&con_pila, limites::kPilaDelMotor);
    pthread_setattr_default_np(&con_pila);
    pthread_attr_destroy(&con_pila);
    hilo = std::thread(bucle, cola);
    if (leidos) {
      pthread_setattr_default_np(&antes);
      pthread_attr_destroy(&antes);
    }
  } catch (const std::system_error&) {
    std::fputs("no se pudo crear el hilo del motor\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  return Engine(std::make_shared<Emisor>(std::move(cola), std::move(hilo)));
}

void Engine::terminar() const { emisor_->terminar(); }

void fijar_plazo(std::chrono::milliseconds plazo, bool del_procesador) {
  trabajo::fijar_plazo(plazo, del_procesador ? trabajo::Reloj::Procesador : trabajo::Reloj::Pared);
}

bool Engine::enviar(Job job) const { return emisor_->cola().poner(std::move(job)); }

bool Engine::desde_el_motor() const { return cola_del_hilo == &emisor_->cola(); }

namespace {

Res<types::OpenOutcome> abrir(Estado& e, const std::string& ruta) {
  auto abierto = doc::Doc::abrir(ruta, limites::kObjetosConservados - e.conservados);
  if (!abierto) return fallo(abierto.error());
  // Past its deadline the request answers so, and leaves nothing open.
  if (!trabajo::a_tiempo() && trabajo::por_tiempo()) return fallo(trabajo::error_agotado());
  const DocId id = e.siguiente++;
  const bool bloqueado = abierto->bloqueado();
  e.conservados += abierto->conservados();
  e.docs.emplace(id, std::move(*abierto));
  return types::OpenOutcome{id, bloqueado};
}

Res<void> cerrar(Estado& e, DocId id) {
  if (auto it = e.docs.find(id); it != e.docs.end()) e.conservados -= it->second.conservados();
  e.fuentes.erase(id);
  e.docs.erase(id);
  e.cache.quitar_doc(id);
  return {};
}

}  // namespace

Res<doc::Doc*> documento_abierto(Estado& estado, DocId id) {
  auto it = estado.docs.find(id);
  if (it == estado.docs.end()) return fallo(EngineError::Tipo::NoSuchDoc);
  return &it->second;
}

Res<doc::Doc*> pagina_abierta(Estado& estado, DocId id, std::uint32_t pagina) {
  auto d = documento_abierto(estado, id);
  if (!d) return d;
  if (auto valida = (*d)->pagina_valida(pagina); !valida) return fallo(valida.error());
  return d;
}

// The requests on an open document as a whole; each feature's requests are
// defined in its own source file.

Res<types::OpenOutcome> Engine::open(std::string ruta) const {
  return ejecutar<types::OpenOutcome>([ruta = std::move(ruta)](Estado& e) { return abrir(e, ruta); });
}

Res<void> Engine::close(DocId id) const {
  return ejecutar<void>([id](Estado& e) { return cerrar(e, id); });
}

Res<types::DocInfo> Engine::info(DocId id) const {
  return en_documento(id, [](doc::Doc& d) { return d.info(); });
}

Res<bool> Engine::unlock(DocId id, std::string contrasena) const {
  return en_documento(
      id, [contrasena = std::move(contrasena)](doc::Doc& d) { return d.desbloquear(contrasena); });
}

Res<types::Bytes> Engine::bytes(DocId id) const {
  return en_documento(id, [](doc::Doc& d) -> Res<types::Bytes> { return d.bytes(); });
}

Res<std::optional<std::string>> Engine::contrasena(DocId id) const {
  return en_documento(id, [](doc::Doc& d) -> Res<std::optional<std::string>> { return d.contrasena(); });
}

Res<types::Fuente> Engine::fuente(DocId id) const {
  return en_documento(id, [](doc::Doc& d) { return d.fuente(); });
}

Res<void> Engine::guardar_copia(DocId id, std::string destino) const {
  return en_documento(id, [destino = std::move(destino)](doc::Doc& d) {
    return componer::escribir_atomico(destino, *d.bytes());
  });
}

}  // namespace qel_pdf_core::engine
