// The record of writes under way. Every atomic write leaves its temporary
// beside its target until the rename; a process killed in between leaves it
// there for good, in a folder the program may never write to again. So each
// write notes its folder in the data folder as soon as its temporary exists
// and removes the note once the temporary is gone; a note whose process no
// longer runs names a folder to sweep at the next start.
#pragma once

#include <atomic>
#include <string>

namespace qel_pdf_core::pendientes {

// Where notes are kept: `<datos>/pendientes`, made private when first
// needed. Until this is called nothing is noted (tests of the core, tools).
void usar(const std::string& datos);

// For every note left by a process that no longer runs: the temporaries of
// processes gone (as `archivo::quitar_restos` tells them) are removed from the
// folder it names, and the note with them. Notes of running processes stay.
void barrer();

// A note held while one write's temporaries may exist in `carpeta`; best
// effort: a note that cannot be written never stops the write.
class Nota {
 public:
  explicit Nota(const std::string& carpeta);
  ~Nota();
  Nota(const Nota&) = delete;
  Nota& operator=(const Nota&) = delete;

 private:
  std::string ruta_;
};

}  // namespace qel_pdf_core::pendientes
