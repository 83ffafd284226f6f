#include "qel_pdf_core/engine.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "imagen.hpp"
#include "mupdf.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/componer.hpp"
#include "render.hpp"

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

  // The next job, or none once the channel is closed and drained.
  std::optional<Job> tomar() {
    std::unique_lock cerrojo(mutex_);
    hay_trabajo_.wait(cerrojo, [&] { return cerrada_ || !trabajos_.empty(); });
    if (trabajos_.empty()) return std::nullopt;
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

  void terminar() {
    std::lock_guard cerrojo(mutex_);
    terminada_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable hay_trabajo_;
  std::deque<Job> trabajos_;
  bool cerrada_ = false;
  bool terminada_ = false;
};

// The sending end shared by every copy of a handle; the channel closes when
// the last copy goes.
class Emisor {
 public:
  explicit Emisor(std::shared_ptr<Cola> cola) : cola_(std::move(cola)) {}
  Emisor(const Emisor&) = delete;
  Emisor& operator=(const Emisor&) = delete;
  ~Emisor() { cola_->cerrar(); }
  Cola& cola() const { return *cola_; }

 private:
  std::shared_ptr<Cola> cola_;
};

namespace {

// The queue whose jobs the calling thread runs, if it is an engine thread.
thread_local const Cola* cola_del_hilo = nullptr;

void bucle(const std::shared_ptr<Cola>& cola) {
  pthread_setname_np(pthread_self(), "qel-pdf-motor");
  cola_del_hilo = cola.get();
  {
    Estado estado;
    while (auto job = cola->tomar()) (*job)(estado);
  }
  cola->terminar();
}

}  // namespace

EngineError detalle::error_de_excepcion(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const mupdf::Fallo& f) {
    return mupdf::internal(f);
  } catch (...) {
    return EngineError::internal(kFalloInesperado);
  }
}

Engine Engine::start() {
  auto cola = std::make_shared<Cola>();
  try {
    std::thread(bucle, cola).detach();
  } catch (const std::system_error&) {
    std::fputs("no se pudo crear el hilo del motor\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  return Engine(std::make_shared<Emisor>(std::move(cola)));
}

bool Engine::enviar(Job job) const { return emisor_->cola().poner(std::move(job)); }

bool Engine::desde_el_motor() const { return cola_del_hilo == &emisor_->cola(); }

namespace {

// A hit is answered without looking the document up: an open document never
// changes, and closing it removes its pages from the cache.
Res<types::RenderedPage> servir_pagina(Estado& e, DocId id, std::uint32_t pagina, float escala) {
  const cache::Clave clave{id, pagina, render::centesimas(escala)};
  if (cache::Entrada guardada = e.cache.buscar(clave)) return *guardada;
  auto d = documento_abierto(e, id);
  if (!d) return fallo(d.error());
  auto hecha = (*d)->dibujar(pagina, escala);
  if (!hecha) return fallo(hecha.error());
  auto entrada = std::make_shared<const types::RenderedPage>(std::move(*hecha));
  e.cache.guardar(clave, entrada);
  return *entrada;
}

}  // namespace

Res<doc::Doc*> documento_abierto(Estado& estado, DocId id) {
  auto it = estado.docs.find(id);
  if (it == estado.docs.end()) return fallo(EngineError::Tipo::NoSuchDoc);
  return &it->second;
}

Res<types::OpenOutcome> Engine::open(std::string ruta) const {
  return ejecutar<types::OpenOutcome>([ruta = std::move(ruta)](Estado& e) -> Res<types::OpenOutcome> {
    auto abierto = doc::Doc::abrir(ruta);
    if (!abierto) return fallo(abierto.error());
    const DocId id = e.siguiente++;
    const bool bloqueado = abierto->bloqueado();
    e.docs.emplace(id, std::move(*abierto));
    return types::OpenOutcome{id, bloqueado};
  });
}

Res<void> Engine::close(DocId id) const {
  return ejecutar<void>([id](Estado& e) -> Res<void> {
    e.docs.erase(id);
    e.cache.quitar_doc(id);
    return {};
  });
}

Res<types::DocInfo> Engine::info(DocId id) const {
  return ejecutar<types::DocInfo>([id](Estado& e) -> Res<types::DocInfo> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return (*d)->info();
  });
}

Res<bool> Engine::unlock(DocId id, std::string contrasena) const {
  return ejecutar<bool>([id, contrasena = std::move(contrasena)](Estado& e) -> Res<bool> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return (*d)->desbloquear(contrasena);
  });
}

Res<types::Bytes> Engine::bytes(DocId id) const {
  return ejecutar<types::Bytes>([id](Estado& e) -> Res<types::Bytes> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return (*d)->bytes();
  });
}

Res<std::optional<std::string>> Engine::contrasena(DocId id) const {
  return ejecutar<std::optional<std::string>>([id](Estado& e) -> Res<std::optional<std::string>> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return (*d)->contrasena();
  });
}

Res<types::Fuente> Engine::fuente(DocId id) const {
  return ejecutar<types::Fuente>([id](Estado& e) -> Res<types::Fuente> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    if ((*d)->bloqueado()) return fallo(EngineError::Tipo::Locked);
    return types::Fuente{(*d)->bytes(), (*d)->contrasena()};
  });
}

Res<void> Engine::guardar_copia(DocId id, std::string destino) const {
  return ejecutar<void>([id, destino = std::move(destino)](Estado& e) -> Res<void> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return componer::escribir_atomico(destino, *(*d)->bytes());
  });
}

Res<types::RenderedPage> Engine::render(DocId id, std::uint32_t pagina, float escala) const {
  const float normal = render::normalizar_escala(escala);
  return ejecutar<types::RenderedPage>([id, pagina, normal](Estado& e) -> Res<types::RenderedPage> {
    return servir_pagina(e, id, pagina, normal);
  });
}

Res<std::vector<types::SearchHit>> Engine::search(DocId id, std::string texto) const {
  return ejecutar<std::vector<types::SearchHit>>(
      [id, texto = std::move(texto)](Estado& e) -> Res<std::vector<types::SearchHit>> {
        auto d = documento_abierto(e, id);
        if (!d) return fallo(d.error());
        return (*d)->buscar(texto);
      });
}

Res<std::vector<types::OutlineItem>> Engine::outline(DocId id) const {
  return ejecutar<std::vector<types::OutlineItem>>([id](Estado& e) -> Res<std::vector<types::OutlineItem>> {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return (*d)->indice();
  });
}

Res<types::ImagenFirma> Engine::preparar_imagen(std::vector<std::uint8_t> datos, bool quitar_fondo) const {
  return ejecutar<types::ImagenFirma>(
      [datos = std::move(datos), quitar_fondo](Estado&) { return imagen::preparar(datos, quitar_fondo); });
}

}  // namespace qel_pdf_core::engine
