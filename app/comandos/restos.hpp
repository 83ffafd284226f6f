// What our own processes leave in the system's temporary folder when they die
// in the middle of a job: the folders of conversions (LibreOffice's output, a
// download being unpacked, the HEIC helper's images) and the print job's
// decrypted copy. Each is named with the id of the process that made it, so a
// later start can tell which ones nobody will ever remove.
#pragma once

#include <filesystem>

namespace qel_pdf::comandos {

// Removes from `carpeta` the entries named "qel-pdf-lo-", "qel-pdf-deb-",
// "qel-pdf-heic-" or "qel-pdf-imprimir-" followed by a process id and "-",
// when they belong to this user and that process no longer runs. A link is
// removed, never followed.
void barrer_restos(const std::filesystem::path& carpeta);

}  // namespace qel_pdf::comandos
