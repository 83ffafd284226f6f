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

# A throwaway authority and an RSA signer it issued, in `carpeta`: f.p12
# (password "clave", the authority's certificate with it), ca.der, and
# ca.crl (DER) listing `revocados` revoked serials, as a large authority's
# CRL does.
firmante_con_autoridad() {
  local carpeta="$1" revocados="$2"
  (
    cd "$carpeta"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Autoridad de pruebas" \
      -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout k.pem -out r.csr -subj "/CN=Firmante de pruebas" 2>/dev/null
    openssl x509 -req -in r.csr -CA ca.pem -CAkey ca.key -set_serial 4096 -days 2 -out c.pem 2>/dev/null
    openssl pkcs12 -export -inkey k.pem -in c.pem -certfile ca.pem -passout pass:clave -out f.p12
    openssl x509 -in ca.pem -outform DER -out ca.der
    python3 -c "
import sys
for i in range(int(sys.argv[1])):
    print('R\t300101000000Z\t250101000000Z\t%06X\tunknown\t/CN=Revocado %d' % (i + 8192, i))
" "$revocados" > index.txt
    printf '[ ca ]\ndefault_ca = autoridad\n[ autoridad ]\ndatabase = index.txt\ndefault_md = sha256\n' > ca.cnf
    openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert ca.pem -crldays 30 -out ca.crl.pem 2>/dev/null
    openssl crl -in ca.crl.pem -outform DER -out ca.crl
  )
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
