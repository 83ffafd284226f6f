// Work handed to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace qel_pdf::shell {

// Queues `tarea` on the default main context. It always runs later, never
// inside this call, and tasks queued one after another run in that order.
void en_hilo_principal(std::move_only_function<void()> tarea);

}  // namespace qel_pdf::shell
