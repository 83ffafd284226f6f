"""A throwaway test PKI made with the openssl command line.

crear(carpeta, puerto) writes, into carpeta:

  raiz          self-signed root CA (RSA 2048)
  intermedia    CA issued by the root, pathlen 0; its OCSP and CRL addresses
                point at the loopback peer's /ocsp-raiz and /raiz.crl
  firmante      RSA signer, serial 8A01 (its DER serial carries a leading 00)
  firmante256   ECDSA P-256 signer
  firmante384   ECDSA P-384 signer
  revocado      RSA signer, revoked in intermedia.crl
  tsa           time-stamping certificate (critical EKU timeStamping)
  tsa-revocada  the same, revoked in intermedia.crl and by the OCSP responder
  tsa-muda      the same without OCSP or CRL addresses
  ocsp          OCSP responder certificate (EKU OCSPSigning)
  ocsp-sin-uso  a responder certificate without that EKU
  cifrado       RSA, key usage keyEncipherment only: it may not sign documents
  servidor      RSA, extended key usage serverAuth only: it may not either
  mudo          RSA signer without OCSP or CRL addresses
  documentos-ms RSA signer whose only extended key usage is Microsoft's
                Document Signing (1.3.6.1.4.1.311.10.3.12), as national
                citizen certificates and signing services carry it

Each NAME has NAME.key (PEM), NAME.crt (PEM) and NAME.der. The signers,
tsa and ocsp* are issued by the intermediate. A signer's authority
information access names two OCSP addresses, http://127.0.0.1:P/muerto
first (which never answers) and /ocsp second, and its CRL is /intermedia.crl.
Also: cadena.pem (intermediate then root), intermedia.crl and raiz.crl (DER,
with .pem twins), ca.cnf (one openssl ca section per CA) and tsa.cnf (the
time-stamp sections tsa_bien, tsa_fraccion and tsa_rechazo, signed by tsa,
and tsa_revocada and tsa_muda, signed by those).


PKCS#12 files, all with the password "clave" unless said otherwise:

  firmante.p12, firmante256.p12, firmante384.p12
                        the signer's key and certificate with cadena.pem, as
                        OpenSSL 3 exports by default (PBES2 with AES-256,
                        HMAC-SHA-256 integrity)
  firmante-legado.p12   the same with -legacy (RC2-40 and triple DES, HMAC-SHA-1)
  firmante-sin-mac.p12  the same without an integrity MAC
  firmante-vacia.p12    the same with the empty password
  solo-certificados.p12 firmante.crt and cadena.pem, no key
  dos-claves.p12        firmante256's key alone (no certificate of it in the
                        file), then everything firmante-sin-mac.p12 holds
"""

import pathlib
import subprocess

SUJETOS = {
    "raiz": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas Raiz",
    "intermedia": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas Intermedia",
    "firmante": "/C=ES/O=QEL Pruebas/serialNumber=12345678Z/CN=Firmante RSA",
    "firmante256": "/C=ES/O=QEL Pruebas/CN=Firmante P-256",
    "firmante384": "/C=ES/O=QEL Pruebas/CN=Firmante P-384",
    "revocado": "/C=ES/O=QEL Pruebas/CN=Firmante revocado",
    "tsa": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas TSA",
    "tsa-revocada": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas TSA revocada",
    "tsa-muda": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas TSA sin direcciones",
    "ocsp": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas OCSP",
    "ocsp-sin-uso": "/C=ES/O=QEL Pruebas/CN=QEL Pruebas OCSP sin uso",
    "cifrado": "/C=ES/O=QEL Pruebas/CN=Solo cifrado",
    "servidor": "/C=ES/O=QEL Pruebas/CN=Servidor web",
    "mudo": "/C=ES/O=QEL Pruebas/CN=Firmante sin direcciones",
    "documentos-ms": "/C=ES/O=QEL Pruebas/CN=Firmante de documentos",
}

# Leaves of the intermediate: extension section and key.
HOJAS = [
    ("firmante", "v3_firmante", "rsa"),
    ("firmante256", "v3_firmante", "P-256"),
    ("firmante384", "v3_firmante", "P-384"),
    ("revocado", "v3_firmante", "rsa"),
    ("tsa", "v3_tsa", "rsa"),
    ("ocsp", "v3_ocsp", "rsa"),
    ("ocsp-sin-uso", "v3_ocsp_sin_uso", "rsa"),
    ("cifrado", "v3_cifrado", "rsa"),
    ("servidor", "v3_servidor", "rsa"),
    ("mudo", "v3_mudo", "rsa"),
    ("tsa-revocada", "v3_tsa", "rsa"),
    ("tsa-muda", "v3_tsa_muda", "rsa"),
    ("documentos-ms", "v3_documentos_ms", "rsa"),
]

CA_CNF = """\
[ req ]
distinguished_name = req_dn
[ req_dn ]

[ politica ]
countryName = optional
organizationName = optional
serialNumber = optional
commonName = supplied

{secciones}

[ v3_raiz ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ v3_intermedia ]
basicConstraints = critical,CA:true,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/ocsp-raiz
crlDistributionPoints = URI:{base}/raiz.crl

[ v3_firmante ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/muerto,OCSP;URI:{base}/ocsp
crlDistributionPoints = URI:{base}/intermedia.crl

[ v3_tsa ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/ocsp
crlDistributionPoints = URI:{base}/intermedia.crl

[ v3_tsa_muda ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ v3_ocsp ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ v3_ocsp_sin_uso ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ v3_cifrado ]
basicConstraints = CA:false
keyUsage = critical,keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:{base}/ocsp
crlDistributionPoints = URI:{base}/intermedia.crl

[ v3_servidor ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ v3_mudo ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ v3_documentos_ms ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = 1.3.6.1.4.1.311.10.3.12
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

SECCION_CA = """\
[ {nombre}_ca ]
dir = {dir}
certificate = {pki}/{nombre}.crt
private_key = {pki}/{nombre}.key
database = $dir/index.txt
new_certs_dir = $dir/nuevos
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = politica
preserve = yes
unique_subject = no
email_in_dn = no
"""

TSA_COMUN = """\
dir = {pki}
serial = $dir/tsa-serie
crypto_device = builtin
signer_cert = $dir/{firmante}.crt
signer_key = $dir/{firmante}.key
certs = $dir/cadena.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
other_policies = 1.3.6.1.4.1.99999.2
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

# One section per way of answering: whole seconds, milliseconds in genTime
# (RFC 3161 allows a fraction), and a refusal (status 2, "Message digest
# algorithm is not supported.") for any SHA-256 query.
# tsa_revocada and tsa_muda answer as tsa_bien does, signed by a revoked
# authority and by one whose revocation no one can be asked about.
TSA_SECCIONES = {
    "tsa_bien": ("tsa", "digests = sha256, sha384, sha512\nclock_precision_digits = 0\n"),
    "tsa_fraccion": ("tsa", "digests = sha256, sha384, sha512\nclock_precision_digits = 3\n"),
    "tsa_rechazo": ("tsa", "digests = sha1\nclock_precision_digits = 0\n"),
    "tsa_revocada": ("tsa-revocada", "digests = sha256, sha384, sha512\nclock_precision_digits = 0\n"),
    "tsa_muda": ("tsa-muda", "digests = sha256, sha384, sha512\nclock_precision_digits = 0\n"),
}


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _clave(carpeta, nombre, tipo):
    if tipo == "rsa":
        opciones = ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]
    else:
        opciones = ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + tipo]
    _openssl("genpkey", *opciones, "-out", nombre + ".key", cwd=carpeta)


def _der(carpeta, nombre):
    _openssl("x509", "-in", nombre + ".crt", "-outform", "DER", "-out", nombre + ".der", cwd=carpeta)


def _base_de_ca(carpeta, nombre, serie):
    base = carpeta / nombre
    (base / "nuevos").mkdir(parents=True)
    (base / "index.txt").write_text("")
    (base / "serial").write_text(serie + "\n")
    (base / "crlnumber").write_text("01\n")


def _emitir(carpeta, ca, nombre, extensiones):
    _openssl("req", "-new", "-key", nombre + ".key", "-subj", SUJETOS[nombre], "-config", "ca.cnf",
             "-out", nombre + ".csr", cwd=carpeta)
    _openssl("ca", "-batch", "-config", "ca.cnf", "-name", ca + "_ca", "-extensions", extensiones,
             "-in", nombre + ".csr", "-out", nombre + ".crt", "-notext", cwd=carpeta)
    _der(carpeta, nombre)


def _crl(carpeta, ca):
    _openssl("ca", "-batch", "-config", "ca.cnf", "-name", ca + "_ca", "-gencrl", "-out", ca + ".crl.pem",
             cwd=carpeta)
    _openssl("crl", "-in", ca + ".crl.pem", "-outform", "DER", "-out", ca + ".crl", cwd=carpeta)


def _p12(carpeta, salida, *opciones):
    _openssl("pkcs12", "-export", "-passout", "pass:clave", *opciones, "-out", salida, cwd=carpeta)


def _elementos(der):
    """The DER elements that fill der, each whole (definite lengths only)."""
    salida, i = [], 0
    while i < len(der):
        largo, cabeza = der[i + 1], 2
        if largo & 0x80:
            n = largo & 0x7F
            largo, cabeza = int.from_bytes(der[i + 2:i + 2 + n], "big"), 2 + n
        salida.append(der[i:i + cabeza + largo])
        i += cabeza + largo
    return salida


def _contenido(elemento):
    """The content octets of one whole DER element."""
    return elemento[2 + (elemento[1] & 0x7F if elemento[1] & 0x80 else 0):]


def _tlv(etiqueta, contenido):
    n = len(contenido)
    octetos = (n.bit_length() + 7) // 8
    largo = bytes([n]) if n < 0x80 else bytes([0x80 | octetos]) + n.to_bytes(octetos, "big")
    return bytes([etiqueta]) + largo + contenido


def _seguros(pfx):
    """The ContentInfos of a PFX without a MAC: version, then authSafe = data [0] OCTET STRING."""
    version, info = _elementos(_contenido(pfx))
    _, explicito = _elementos(_contenido(info))
    octetos = _contenido(explicito)
    return _elementos(_contenido(_contenido(octetos)))


def _unir_p12(carpeta, salida, *entradas):
    """One PFX without a MAC holding the contents of the given ones, in order."""
    seguros = b"".join(b"".join(_seguros((carpeta / e).read_bytes())) for e in entradas)
    datos = _tlv(0x06, bytes.fromhex("2a864886f70d010701"))
    info = _tlv(0x30, datos + _tlv(0xA0, _tlv(0x04, _tlv(0x30, seguros))))
    (carpeta / salida).write_bytes(_tlv(0x30, _tlv(0x02, b"\x03") + info))


def _p12s(carpeta):
    for nombre in ("firmante", "firmante256", "firmante384"):
        _p12(carpeta, nombre + ".p12", "-inkey", nombre + ".key", "-in", nombre + ".crt", "-certfile", "cadena.pem")
    comun = ["-inkey", "firmante.key", "-in", "firmante.crt", "-certfile", "cadena.pem"]
    _p12(carpeta, "firmante-legado.p12", "-legacy", *comun)
    _p12(carpeta, "firmante-sin-mac.p12", "-nomac", *comun)
    _openssl("pkcs12", "-export", "-passout", "pass:", *comun, "-out", "firmante-vacia.p12", cwd=carpeta)
    _p12(carpeta, "solo-certificados.p12", "-nokeys", "-in", "firmante.crt", "-certfile", "cadena.pem")
    _p12(carpeta, "suelta.p12", "-nomac", "-nocerts", "-inkey", "firmante256.key")
    _unir_p12(carpeta, "dos-claves.p12", "suelta.p12", "firmante-sin-mac.p12")
    (carpeta / "suelta.p12").unlink()


def crear(carpeta, puerto):
    carpeta = pathlib.Path(carpeta).resolve()
    carpeta.mkdir(parents=True, exist_ok=True)
    base = "http://127.0.0.1:%d" % puerto
    secciones = "\n".join(SECCION_CA.format(nombre=n, dir=carpeta / n, pki=carpeta)
                          for n in ("raiz", "intermedia"))
    (carpeta / "ca.cnf").write_text(CA_CNF.format(secciones=secciones, base=base))
    (carpeta / "tsa.cnf").write_text("[ tsa ]\ndefault_tsa = tsa_bien\n\n" + "\n".join(
        "[ %s ]\n%s%s" % (nombre, TSA_COMUN.format(pki=carpeta, firmante=firmante), propio)
        for nombre, (firmante, propio) in TSA_SECCIONES.items()))
    (carpeta / "tsa-serie").write_text("01\n")
    _base_de_ca(carpeta, "raiz", "1000")
    # The first leaf of the intermediate gets serial 8A01, whose DER content
    # is 00 8A 01: certificate facts must keep that leading zero.
    _base_de_ca(carpeta, "intermedia", "8A01")

    _clave(carpeta, "raiz", "rsa")
    _openssl("req", "-x509", "-new", "-key", "raiz.key", "-subj", SUJETOS["raiz"], "-days", "3650", "-sha256",
             "-config", "ca.cnf", "-extensions", "v3_raiz", "-out", "raiz.crt", cwd=carpeta)
    _der(carpeta, "raiz")
    _clave(carpeta, "intermedia", "rsa")
    _emitir(carpeta, "raiz", "intermedia", "v3_intermedia")
    for nombre, extensiones, tipo in HOJAS:
        _clave(carpeta, nombre, tipo)
        _emitir(carpeta, "intermedia", nombre, extensiones)
    (carpeta / "cadena.pem").write_text((carpeta / "intermedia.crt").read_text() + (carpeta / "raiz.crt").read_text())

    for revocado in ("revocado", "tsa-revocada"):
        _openssl("ca", "-batch", "-config", "ca.cnf", "-name", "intermedia_ca", "-revoke", revocado + ".crt",
                 cwd=carpeta)
    _crl(carpeta, "intermedia")
    _crl(carpeta, "raiz")
    _p12s(carpeta)
