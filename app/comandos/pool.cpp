#include "pool.hpp"

#include <pthread.h>

#include <system_error>

namespace qel_pdf::comandos {

Pool::Pool(unsigned hilos) : maximo_(hilos) {}

Pool::~Pool() {
  {
    std::lock_guard cerrojo(mutex_);
    cerrando_ = true;
  }
  hay_tarea_.notify_all();
  for (auto& h : hilos_) h.join();
}

void Pool::lanzar(std::move_only_function<void()> tarea) {
  {
    std::lock_guard cerrojo(mutex_);
    // Every task waiting beyond the free workers gets a worker of its own
    // while the pool has room. Without any worker a task would never run, so
    // only then does a failure to start one reach the caller.
    if (tareas_.size() + 1 > libres_ && hilos_.size() < maximo_) {
      try {
        hilos_.emplace_back([this] { trabajar(); });
      } catch (const std::system_error&) {
        if (hilos_.empty()) throw;
      }
    }
    tareas_.push_back(std::move(tarea));
  }
  hay_tarea_.notify_one();
}

void Pool::trabajar() {
  pthread_setname_np(pthread_self(), "qel-pdf-obrero");
  while (true) {
    std::move_only_function<void()> tarea;
    {
      std::unique_lock cerrojo(mutex_);
      ++libres_;
      hay_tarea_.wait(cerrojo, [&] { return cerrando_ || !tareas_.empty(); });
      --libres_;
      if (tareas_.empty()) return;
      tarea = std::move(tareas_.front());
      tareas_.pop_front();
    }
    tarea();
  }
}

}  // namespace qel_pdf::comandos
