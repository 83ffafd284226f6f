// The pool of worker threads on which the asynchronous commands and the
// URL-scheme requests run. Their blocking parts (an engine request, a file
// read) wait there, never on the main thread. Threads start as work arrives,
// up to the pool's size, and last until the pool goes: a session that runs
// two commands at a time never pays for more than two.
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

  const unsigned maximo_;
  std::mutex mutex_;
  std::condition_variable hay_tarea_;
  std::deque<std::move_only_function<void()>> tareas_;
  bool cerrando_ = false;
  // Workers waiting for a task.
  std::size_t libres_ = 0;
  std::vector<std::thread> hilos_;
};

}  // namespace qel_pdf::comandos
