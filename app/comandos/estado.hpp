// The application state that the commands share with the desktop events.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qel_pdf::comandos {

// Whether the page has unsaved changes, and whether a quit prompt was sent and
// not yet answered. Both read and written sequentially consistent.
struct HayCambios {
  std::atomic<bool> cambios{false};
  std::atomic<bool> aviso_enviado{false};

  // Records the page's report and arms the quit guard again.
  void marcar(bool hay) {
    cambios.store(hay);
    aviso_enviado.store(false);
  }

  // The quit guard for a quit the user asked for: the first one while there
  // are unsaved changes is held (true: the caller announces "pedir-salir");
  // any other proceeds.
  bool retener_salida() {
    const bool hay = cambios.load();
    const bool avisado = aviso_enviado.load();
    if (hay && !avisado) {
      aviso_enviado.store(true);
      return true;
    }
    return false;
  }
};

// Paths waiting for the page to open them.
class Pendientes {
 public:
  explicit Pendientes(std::vector<std::string> iniciales = {}) : rutas_(std::move(iniciales)) {}

  void agregar(const std::vector<std::string>& nuevas) {
    std::lock_guard cerrojo(mutex_);
    rutas_.insert(rutas_.end(), nuevas.begin(), nuevas.end());
  }

  // Takes every pending path, in order, leaving the list empty.
  std::vector<std::string> tomar() {
    std::lock_guard cerrojo(mutex_);
    return std::exchange(rutas_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> rutas_;
};

}  // namespace qel_pdf::comandos
