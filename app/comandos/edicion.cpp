// The editing commands: a page's text read as editable blocks, the quads of a
// text selection, the colour behind a rectangle, an edited block's new text
// laid out as saving would lay it out, and an edit batch applied to a copy of
// the document.
#include "comandos/ordenes.hpp"
#include "comandos/peticion.hpp"

namespace qel_pdf::comandos {

constinit const Cuerpo bloques_texto = del_motor<&Engine::bloques_texto, json_del_registro, "id", "pagina">;
constinit const Cuerpo seleccion_texto =
    del_motor<&Engine::seleccion_texto, json_del_registro, "id", "pagina", "a", "b">;
constinit const Cuerpo color_fondo =
    del_motor<&Engine::color_fondo, json_del_registro, "id", "pagina", "rect">;
constinit const Cuerpo editar = del_motor<&Engine::editar, json_del_registro, "id", "ediciones", "destino">;
constinit const Cuerpo disponer_bloque =
    del_motor<&Engine::disponer_bloque, json_del_registro, "id", "bloque">;

}  // namespace qel_pdf::comandos
