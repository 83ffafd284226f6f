import { useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import type { Pestana } from "../modelo/pestanas";
import { DialogoContrasena } from "../piezas/DialogoContrasena";

// The password of a locked tab, over the body only.
export function Contrasena({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const [incorrecta, setIncorrecta] = useState(false);
  const probar = async (texto: string) => {
    const r = await concha.documentos.desbloquear(pestana.clave, texto);
    if (r === "incorrecta") setIncorrecta(true);
    return r !== "incorrecta";
  };
  return (
    <DialogoContrasena
      id="contrasena"
      nombre={pestana.titulo}
      incorrecta={incorrecta}
      enCuerpo
      probar={probar}
      cancelar={() => void concha.documentos.cerrarPestana(pestana.clave)}
    />
  );
}
