// Ends the run with the line CI reads: "N passed, N failed".
import type { File, Reporter, Task } from "vitest";

function contar(tareas: Task[], cuenta: { pasadas: number; fallidas: number }): void {
  for (const t of tareas) {
    if (t.type === "test") {
      if (t.result?.state === "pass") cuenta.pasadas++;
      else if (t.result?.state === "fail") cuenta.fallidas++;
    } else if ("tasks" in t) {
      contar(t.tasks, cuenta);
      // A file that could not even be loaded has no tests but has failed.
      if (t.result?.state === "fail" && t.tasks.length === 0) cuenta.fallidas++;
    }
  }
}

export default class Cierre implements Reporter {
  onFinished(archivos: File[] = [], errores: unknown[] = []): void {
    const cuenta = { pasadas: 0, fallidas: 0 };
    contar(archivos, cuenta);
    // An error outside any test (an unhandled rejection, say) fails the run too.
    cuenta.fallidas += errores.length;
    console.log(`${cuenta.pasadas} passed, ${cuenta.fallidas} failed`);
  }
}
