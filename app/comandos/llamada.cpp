/*
 * Builds the rejection texts that the argument reader in llamada.hpp sends, finds an argument by
 * its key in the call's JSON object, and refuses file-name bases that would lead out of their
 * folder.
 */
#include "comandos/llamada.hpp"

#include <fmt/format.h>

namespace qel_pdf::comandos {

std::string rechazo_de_argumento(std::string_view comando, std::string_view clave, std::string_view motivo) {
  return fmt::format("invalid args `{}` for command `{}`: {}", clave, comando, motivo);
}

bool base_fuera_de_carpeta(shell::Llamada& llamada, std::string_view clave, const std::string& base) {
  // An empty base would name the files by their suffix alone ("-parte-1.pdf"),
  // which reads as an option to any tool that is handed them.
  if (base.empty()) {
    rechazar_texto(llamada, rechazo_de_argumento(llamada.nombre, clave,
                                                 lectura::valor_invalido(base, "a non-empty file name")));
    return true;
  }
  // A base passes only with no '/' and when it is neither "." nor "..": "informe" is accepted,
  // while "a/b" and ".." are refused under the same argument key.
  if (base.find('/') == std::string::npos && base != "." && base != "..") return false;
  rechazar_texto(llamada, rechazo_de_argumento(llamada.nombre, clave,
                                               lectura::valor_invalido(base, "a file name without folders")));
  return true;
}

namespace detalle {

// A non-object gives null just as a missing key does, so argumento then reads an absent optional
// or sends the missing-key text rather than failing differently.
const lectura::Json* buscar_argumento(const lectura::Json& argumentos, std::string_view clave) {
  if (!argumentos.is_object()) return nullptr;
  const auto& objeto = argumentos.get_ref<const lectura::Json::object_t&>();
  auto it = objeto.find(clave);
  return it == objeto.end() ? nullptr : &it->second;
}

std::string motivo_sin_clave(std::string_view comando, std::string_view clave) {
  return fmt::format("command {} missing required key {}", comando, clave);
}

std::string motivo_bytes(std::string_view comando, std::string_view clave) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", comando,
                     clave);
}

}  // namespace detalle

}  // namespace qel_pdf::comandos
