// The password of a file chosen for merging or inserting.
import { useConcha } from "../concha/contexto";
import { DialogoContrasena } from "../piezas/DialogoContrasena";

export function ContrasenaFuente({ nombre, incorrecta }: { nombre: string; incorrecta: boolean }) {
  const concha = useConcha();
  return (
    <DialogoContrasena
      id="contrasena-fuente"
      nombre={nombre}
      incorrecta={incorrecta}
      probar={(texto) => concha.organizador.probarContrasena(texto)}
      cancelar={() => concha.organizador.cancelarContrasena()}
    />
  );
}
