// Where the file dialogs start when the page names no folder that exists.
// GTK's own fallback is the working directory, which for a program started
// from a terminal or a script is wherever that was (the source tree, /): the
// dialogs start in the user's documents folder instead, else the home folder.
#pragma once

#include <string>

namespace qel_pdf::shell {

// `documentos` when it names an existing folder, else `casa`; either may be
// null (a user without a documents folder in user-dirs.dirs).
std::string carpeta_inicial(const char* documentos, const char* casa);

// The user's documents folder from the XDG user folders (user-dirs.dirs,
// read in the user's own language: "Documentos", "Dokumente"...), else the
// home folder.
std::string carpeta_de_documentos();

}  // namespace qel_pdf::shell
