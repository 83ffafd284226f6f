/*
 * Chooses where the file dialogs start: the documents folder when it is an existing directory,
 * else the home folder, else "/".
 */
#include "shell/carpetas.hpp"

#include <glib.h>

namespace qel_pdf::shell {

std::string carpeta_inicial(const char* documentos, const char* casa) {
  if (documentos != nullptr && g_file_test(documentos, G_FILE_TEST_IS_DIR)) return documentos;
  return casa != nullptr ? casa : "/";
}

std::string carpeta_de_documentos() {
  return carpeta_inicial(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
}

}  // namespace qel_pdf::shell
