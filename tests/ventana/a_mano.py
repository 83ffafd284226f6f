"""A window executable of the sanitizer test build started by hand, without
the harness's sanitizer settings: it must still be running well after the web
view's script engine drops its idle context (some seconds after the page's
first call), and say nothing of undefined behaviour."""

import os
import signal
import subprocess
import sys
import tempfile
import time

SEGUNDOS = 20


def main():
    # The web view's helper processes may still be writing their caches there
    # as the folder goes.
    with tempfile.TemporaryDirectory(prefix="qel-pdf-a-mano-", ignore_cleanup_errors=True) as carpeta:
        entorno = {k: v for k, v in os.environ.items() if not k.endswith("SAN_OPTIONS")}
        entorno.update({"XDG_DATA_HOME": os.path.join(carpeta, "datos"),
                        "XDG_CACHE_HOME": os.path.join(carpeta, "cache"),
                        "XDG_CONFIG_HOME": os.path.join(carpeta, "config"), "NO_AT_BRIDGE": "1",
                        # What the exit leaves of GTK's is not this check's concern.
                        "ASAN_OPTIONS": "detect_leaks=0"})
        registro = os.path.join(carpeta, "registro.txt")
        with open(registro, "wb") as salida:
            proceso = subprocess.Popen([os.path.abspath(sys.argv[1])], env=entorno, cwd=carpeta, stdout=salida,
                                       stderr=subprocess.STDOUT)
            time.sleep(SEGUNDOS)
            vivo = proceso.poll() is None
            if vivo:
                proceso.send_signal(signal.SIGTERM)
            try:
                proceso.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proceso.kill()
                proceso.wait()
        with open(registro, errors="replace") as f:
            texto = f.read()
    informe = "runtime error" in texto
    print("%s after %d s; %s" % ("running" if vivo else "ended with %s" % proceso.returncode, SEGUNDOS,
                                 "a sanitizer report" if informe else "no sanitizer report"))
    if not vivo or informe:
        print(texto[-3000:])
    ok = vivo and not informe
    print("%d passed, %d failed" % (int(ok), int(not ok)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
