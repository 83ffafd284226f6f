#include "pool.hpp"

#include <pthread.h>

namespace qel_pdf::comandos {

Pool::Pool(unsigned hilos) {
  for (unsigned i = 0; i < hilos; ++i) hilos_.emplace_back([this] { trabajar(); });
}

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
      hay_tarea_.wait(cerrojo, [&] { return cerrando_ || !tareas_.empty(); });
      if (tareas_.empty()) return;
      tarea = std::move(tareas_.front());
      tareas_.pop_front();
    }
    tarea();
  }
}

}  // namespace qel_pdf::comandos
