/* A PKCS#11 module for the tests, for what a real token cannot be made to
 * show: a locked or expired PIN, device errors, a module initialised by
 * someone else, a slow initialisation raced by two threads. It has one slot
 * (identifier 1) and, when configured, one certificate with its private key.
 *
 * Its answers come from a file beside it (its own path followed by ".conf"),
 * read on every call, one "name value" pair a line:
 *   inicializar RV     what C_Initialize answers (after counting the call)
 *   espera_ms N        how long C_Initialize takes
 *   ranuras RV         what C_GetSlotList answers
 *   info_token RV      what C_GetTokenInfo answers
 *   etiqueta TEXT      the token's label (the rest of the line, blank-padded)
 *   sin_inicializar 1  the token lacks CKF_TOKEN_INITIALIZED
 *   login RV           what C_Login answers
 *   certificado PATH   a DER certificate on the token, with a private key
 *   id HEX             the CKA_ID of both
 *   valor_enorme 1     CKA_VALUE claims a length no certificate has
 *   sin_fin 1          searches never run out of objects
 *   firmar RV          what C_Sign answers
 * RV is a number (0xA4, 0x30, ...). `p11_falso_inicializaciones` says how many
 * times C_Initialize ran. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static unsigned long inicializaciones;

struct ajustes {
  unsigned long inicializar, espera_ms, ranuras, info_token, login, firmar;
  int sin_inicializar, valor_enorme, sin_fin;
  char etiqueta[64];
  char certificado[512];
  unsigned char id[32];
  unsigned long largo_id;
};

static void leer_ajustes(struct ajustes *a) {
  memset(a, 0, sizeof *a);
  strcpy(a->etiqueta, "Falso");
  Dl_info info;
  char ruta[600];
  if (!dladdr((void *)leer_ajustes, &info) || info.dli_fname == NULL) return;
  snprintf(ruta, sizeof ruta, "%s.conf", info.dli_fname);
  FILE *f = fopen(ruta, "r");
  if (f == NULL) return;
  char linea[700];
  while (fgets(linea, sizeof linea, f) != NULL) {
    linea[strcspn(linea, "\n")] = '\0';
    char *valor = strchr(linea, ' ');
    if (valor == NULL) continue;
    *valor++ = '\0';
    unsigned long n = strtoul(valor, NULL, 0);
    if (!strcmp(linea, "inicializar"))
      a->inicializar = n;
    else if (!strcmp(linea, "espera_ms"))
      a->espera_ms = n;
    else if (!strcmp(linea, "ranuras"))
      a->ranuras = n;
    else if (!strcmp(linea, "info_token"))
      a->info_token = n;
    else if (!strcmp(linea, "login"))
      a->login = n;
    else if (!strcmp(linea, "firmar"))
      a->firmar = n;
    else if (!strcmp(linea, "sin_inicializar"))
      a->sin_inicializar = (int)n;
    else if (!strcmp(linea, "valor_enorme"))
      a->valor_enorme = (int)n;
    else if (!strcmp(linea, "sin_fin"))
      a->sin_fin = (int)n;
    else if (!strcmp(linea, "etiqueta"))
      snprintf(a->etiqueta, sizeof a->etiqueta, "%s", valor);
    else if (!strcmp(linea, "certificado"))
      snprintf(a->certificado, sizeof a->certificado, "%s", valor);
    else if (!strcmp(linea, "id")) {
      for (a->largo_id = 0; valor[2 * a->largo_id] && a->largo_id < sizeof a->id; ++a->largo_id) {
        unsigned int b = 0;
        sscanf(valor + 2 * a->largo_id, "%2x", &b);
        a->id[a->largo_id] = (unsigned char)b;
      }
    }
  }
  fclose(f);
}

unsigned long p11_falso_inicializaciones(void) { return inicializaciones; }

static CK_RV inicializar(void *args) {
  (void)args;
  struct ajustes a;
  leer_ajustes(&a);
  __atomic_add_fetch(&inicializaciones, 1, __ATOMIC_SEQ_CST);
  struct timespec t = {(time_t)(a.espera_ms / 1000), (long)(a.espera_ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
  return a.inicializar;
}

static CK_RV lista_ranuras(CK_BBOOL presentes, CK_SLOT_ID *lista, CK_ULONG *n) {
  (void)presentes;
  struct ajustes a;
  leer_ajustes(&a);
  if (a.ranuras != CKR_OK) return a.ranuras;
  if (lista != NULL) {
    if (*n < 1) return CKR_BUFFER_TOO_SMALL;
    lista[0] = 1;
  }
  *n = 1;
  return CKR_OK;
}

static CK_RV info_token(CK_SLOT_ID ranura, CK_TOKEN_INFO *info) {
  struct ajustes a;
  leer_ajustes(&a);
  if (a.info_token != CKR_OK) return a.info_token;
  if (ranura != 1) return CKR_SLOT_ID_INVALID;
  memset(info, ' ', sizeof info->label);
  memcpy(info->label, a.etiqueta, strlen(a.etiqueta) < 32 ? strlen(a.etiqueta) : 32);
  info->flags =
      CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | (a.sin_inicializar ? 0 : CKF_TOKEN_INITIALIZED);
  return CKR_OK;
}

static CK_RV abrir_sesion(CK_SLOT_ID ranura, CK_FLAGS flags, void *app, CK_NOTIFY aviso,
                          CK_SESSION_HANDLE *s) {
  (void)flags, (void)app, (void)aviso;
  if (ranura != 1) return CKR_SLOT_ID_INVALID;
  *s = 1;
  return CKR_OK;
}

static CK_RV cerrar_sesion(CK_SESSION_HANDLE s) {
  (void)s;
  return CKR_OK;
}

static CK_RV entrar(CK_SESSION_HANDLE s, CK_USER_TYPE u, CK_UTF8CHAR *pin, CK_ULONG largo) {
  (void)s, (void)u, (void)pin, (void)largo;
  struct ajustes a;
  leer_ajustes(&a);
  return a.login;
}

/* Objects: 1 the certificate, 2 its private key; a search finds those whose
 * class (and identifier, when asked) match. */
static CK_OBJECT_CLASS buscada;
static int pendiente;

static CK_RV buscar_inicio(CK_SESSION_HANDLE s, CK_ATTRIBUTE *plantilla, CK_ULONG n) {
  (void)s;
  struct ajustes a;
  leer_ajustes(&a);
  pendiente = a.certificado[0] != '\0';
  for (CK_ULONG i = 0; i < n; ++i) {
    if (plantilla[i].type == CKA_CLASS) buscada = *(CK_OBJECT_CLASS *)plantilla[i].pValue;
    if (plantilla[i].type == CKA_ID &&
        (plantilla[i].ulValueLen != a.largo_id || memcmp(plantilla[i].pValue, a.id, a.largo_id) != 0))
      pendiente = 0;
  }
  return CKR_OK;
}

static CK_RV buscar(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE *objetos, CK_ULONG max, CK_ULONG *n) {
  (void)s;
  struct ajustes a;
  leer_ajustes(&a);
  *n = 0;
  if (a.sin_fin) {
    for (; *n < max; ++*n) objetos[*n] = 1;
    return CKR_OK;
  }
  if (pendiente && max > 0 && (buscada == CKO_CERTIFICATE || buscada == CKO_PRIVATE_KEY)) {
    objetos[0] = buscada == CKO_CERTIFICATE ? 1 : 2;
    *n = 1;
  }
  pendiente = 0;
  return CKR_OK;
}

static CK_RV buscar_fin(CK_SESSION_HANDLE s) {
  (void)s;
  return CKR_OK;
}

static CK_RV dar(CK_ATTRIBUTE *at, const void *valor, CK_ULONG largo) {
  if (at->pValue == NULL) {
    at->ulValueLen = largo;
    return CKR_OK;
  }
  if (at->ulValueLen < largo) return CKR_BUFFER_TOO_SMALL;
  memcpy(at->pValue, valor, largo);
  at->ulValueLen = largo;
  return CKR_OK;
}

static CK_RV atributos(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE *plantilla, CK_ULONG n) {
  (void)s;
  struct ajustes a;
  leer_ajustes(&a);
  static unsigned char der[65536];
  CK_ULONG largo_der = 0;
  FILE *f = a.certificado[0] ? fopen(a.certificado, "rb") : NULL;
  if (f != NULL) {
    largo_der = fread(der, 1, sizeof der, f);
    fclose(f);
  }
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_ATTRIBUTE *at = &plantilla[i];
    CK_RV r = CKR_ATTRIBUTE_TYPE_INVALID;
    if (at->type == CKA_ID) r = dar(at, a.id, a.largo_id);
    if (at->type == CKA_VALUE && o == 1) {
      if (a.valor_enorme && at->pValue == NULL) {
        at->ulValueLen = (CK_ULONG)1 << 40;
        r = CKR_OK;
      } else {
        r = dar(at, der, largo_der);
      }
    }
    if (r == CKR_ATTRIBUTE_TYPE_INVALID) at->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    if (r != CKR_OK) rv = r;
  }
  return rv;
}

static CK_RV firmar_inicio(CK_SESSION_HANDLE s, CK_MECHANISM *m, CK_OBJECT_HANDLE clave) {
  (void)s, (void)m;
  return clave == 2 ? CKR_OK : CKR_KEY_HANDLE_INVALID;
}

static CK_RV firmar(CK_SESSION_HANDLE s, CK_BYTE *datos, CK_ULONG largo, CK_BYTE *firma,
                    CK_ULONG *largo_firma) {
  (void)s, (void)datos, (void)largo;
  struct ajustes a;
  leer_ajustes(&a);
  if (a.firmar != CKR_OK) return a.firmar;
  if (firma == NULL || *largo_firma < 64) return CKR_BUFFER_TOO_SMALL;
  memset(firma, 0x11, 64);
  *largo_firma = 64;
  return CKR_OK;
}

static CK_FUNCTION_LIST lista = {
    .version = {2, 40},
    .C_Initialize = inicializar,
    .C_GetSlotList = lista_ranuras,
    .C_GetTokenInfo = info_token,
    .C_OpenSession = abrir_sesion,
    .C_CloseSession = cerrar_sesion,
    .C_Login = entrar,
    .C_GetAttributeValue = atributos,
    .C_FindObjectsInit = buscar_inicio,
    .C_FindObjects = buscar,
    .C_FindObjectsFinal = buscar_fin,
    .C_SignInit = firmar_inicio,
    .C_Sign = firmar,
};

CK_RV C_GetFunctionList(CK_FUNCTION_LIST **l) {
  *l = &lista;
  return CKR_OK;
}
