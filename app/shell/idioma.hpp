// The language of GTK's own texts: the file dialogs, their question before
// a file is replaced, the print dialog. GTK takes them from gettext in the
// process's language for messages, which is the system's; the page chooses
// its own (its setting, or the system's) and tells the shell at start, before
// any dialog opens.
#pragma once

#include <string_view>

namespace qel_pdf::shell {

// Sets GTK's texts to `idioma` ("es" or "en"); false, changing nothing, for
// any other. Under the C locale (a system or a session without a language,
// LANG=C) gettext translates nothing, so the messages' locale becomes C.UTF-8,
// which every Debian system carries (libc-bin), or else the language's own
// locale where it was generated. Called on the main thread, the one that
// draws dialogs.
bool poner_idioma(std::string_view idioma);

}  // namespace qel_pdf::shell
