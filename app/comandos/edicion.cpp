// The editing commands: a page's text read as editable blocks, the quads of a
// text selection, the colour behind a rectangle, and an edit batch applied
// to a copy of the document.
#include "comandos/ordenes.hpp"
#include "comandos/peticion.hpp"

namespace qel_pdf::comandos {

constinit const Cuerpo bloques_texto = del_motor<&Engine::bloques_texto, json_del_registro, "id", "pagina">;
constinit const Cuerpo seleccion_texto =
    del_motor<&Engine::seleccion_texto, json_del_registro, "id", "pagina", "a", "b">;
constinit const Cuerpo color_fondo =
    del_motor<&Engine::color_fondo, json_del_registro, "id", "pagina", "rect">;
constinit const Cuerpo editar = del_motor<&Engine::editar, json_del_registro, "id", "ediciones", "destino">;

}  // namespace qel_pdf::comandos
