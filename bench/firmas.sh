# Sourced by the signing benchmarks: what they sign with and what they sign.

# A throwaway RSA signer in `carpeta`: k.pem, c.pem, c.der and f.p12
# (password "clave").
firmante_desechable() {
  local carpeta="$1"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$carpeta/k.pem" -out "$carpeta/c.pem" -days 2 \
    -subj "/CN=Banco de pruebas" 2>/dev/null
  openssl pkcs12 -export -inkey "$carpeta/k.pem" -in "$carpeta/c.pem" -passout pass:clave -out "$carpeta/f.p12"
  openssl x509 -in "$carpeta/c.pem" -outform DER -out "$carpeta/c.der"
}

# A document of `mb` megabytes: `paginas` text pages and one large image of
# random samples (incompressible, as scanned documents are); no image for 0.
documento_grande() {
  local salida="$1" mb="$2" paginas="$3"
  python3 - "$salida" "$mb" "$paginas" "$here/tests/fixtures" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[4])
from pdfmin import documento
mb, paginas = int(sys.argv[2]), int(sys.argv[3])
lado = int((mb * 1024 * 1024 / 3) ** 0.5)
pdf, raiz, info = documento([{"texto": "Pagina %d" % (n + 1)} for n in range(paginas)], titulo="(Banco)")
if lado:
    pdf.flujo("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
              % (lado, lado), os.urandom(lado * lado * 3))
open(sys.argv[1], "wb").write(pdf.bytes(raiz, info))
PY
}
