// The fixed pool of worker threads on which the asynchronous commands and the
// URL-scheme requests run. Their blocking parts (an engine request, a file
// read) wait there, never on the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qel_pdf::comandos {

class Pool {
 public:
  explicit Pool(unsigned hilos);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `tarea` on a worker. Tasks start in the order they are given.
  void lanzar(std::move_only_function<void()> tarea);

 private:
  void trabajar();

  std::mutex mutex_;
  std::condition_variable hay_tarea_;
  std::deque<std::move_only_function<void()>> tareas_;
  bool cerrando_ = false;
  std::vector<std::thread> hilos_;
};

}  // namespace qel_pdf::comandos
