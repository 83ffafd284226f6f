/*
 * Tests the DER writer in der byte for byte against expected hex, and the raw reader in der_crudo,
 * which splits an element into views of its children and reports each malformation by name. The
 * writer cases cover each primitive, lengths at the short and long form boundaries, OID text
 * errors and round trips, and ConjuntoDe, which keeps members sorted by encoding and refuses
 * duplicates. One test passes the writer's output to openssl asn1parse as an independent reader.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"

namespace {

namespace der = qel_pdf_firma::der;
namespace der_crudo = qel_pdf_firma::der_crudo;
using pruebas::firma::a_hex;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::Vista;

// entero from a number adds a leading zero when the top bit would be set: 127 stays one octet,
// while 128 becomes 00 80. implicito replaces the tag but keeps the constructed bit, giving a1 for
// a SEQUENCE and 80 for an OCTET STRING.
TEST(DerEscritor, CodificaCadaTipo) {
  const std::pair<Bytes, const char*> casos[] = {
      {*der::oid("1.2.840.113549.1.7.2"), "06092a864886f70d010702"},
      {*der::oid("2.999.3"), "0603883703"},
      {der::entero(std::uint64_t{0}), "020100"},
      {der::entero(std::uint64_t{127}), "02017f"},
      {der::entero(std::uint64_t{128}), "02020080"},
      {der::entero(std::uint64_t{256}), "02020100"},
      // Content octets are written as given, a leading zero included.
      {der::entero(de_hex("008a01")), "0203008a01"},
      {der::octetos(de_hex("cafe")), "0402cafe"},
      {der::nulo(), "0500"},
      {der::booleano(true), "0101ff"},
      {der::booleano(false), "010100"},
      {der::secuencia({der::nulo(), der::booleano(true)}), "300505000101ff"},
      {der::explicito(0, der::nulo()), "a0020500"},
      {der::implicito(1, der::secuencia({der::nulo()})), "a1020500"},
      {der::implicito(0, der::octetos(de_hex("01"))), "800101"},
  };
  for (const auto& [bytes, hex] : casos) EXPECT_EQ(a_hex(bytes), hex);
}

// Up to 127, the length takes one octet. 128 and 255 need 0x81 plus one octet, 256 needs two, and
// 70000 = 0x011170 needs three.
TEST(DerEscritor, LongitudEnSuFormaMasCorta) {
  const std::pair<std::size_t, const char*> casos[] = {
      {127, "047f"}, {128, "048180"}, {255, "0481ff"}, {256, "04820100"}, {70000, "0483011170"}};
  for (const auto& [largo, cabecera] : casos) {
    const Bytes e = der::octetos(Bytes(largo, 0x55));
    // Only the header is compared: the first size minus largo bytes.
    EXPECT_EQ(a_hex(Vista(e).first(e.size() - largo)), cabecera) << largo;
  }
}

TEST(DerEscritor, OidMalEscritoEsFormato) {
  // Each text breaks one rule: empty, a single arc, first arc above 2, second arc 40 or more under
  // arc 1, a non-digit, an empty arc, a sign, a leading zero, a trailing dot.
  for (const char* texto : {"", "1", "3.1", "1.40", "1.2.x", "1..2", "-1.2", "1.02", "1.2."}) {
    const auto r = der::oid(texto);
    ASSERT_FALSE(r) << texto;
    EXPECT_EQ(r.error().tipo(), qel_pdf_firma::ErrorFirma::Tipo::Formato);
  }
}

TEST(DerEscritor, TextoDeOidLeeLoQueEscribe) {
  for (const char* texto :
       {"1.2.840.113549.1.9.16.2.47", "2.5.4.3", "2.25.329800735698586629295641978511506172918"}) {
    EXPECT_EQ(der::texto_oid(*der::oid(texto)), texto);
  }
  // An element that is not an OID, and an OID whose content is shorter than its length, both give
  // nullopt.
  EXPECT_EQ(der::texto_oid(de_hex("0500")), std::nullopt);
  EXPECT_EQ(der::texto_oid(de_hex("06022a")), std::nullopt);
}

TEST(DerEscritor, ConjuntoOrdenaPorCodificacionYRechazaIguales) {
  der::ConjuntoDe set;
  for (const char* m : {"04020000", "020105", "0101ff", "02020080", "020100"})
    ASSERT_TRUE(set.agregar(de_hex(m)));
  // Order is by encoding bytes, not insertion. 0101ff comes first, and 020105 precedes 02020080
  // because its length byte 01 is smaller. The content totals 3 + 3 + 3 + 4 + 4 = 17 = 0x11.
  EXPECT_EQ(a_hex(set.codificar()),
            "31110101ff020100020105020200800402"
            "0000");
  // Given a tag, codificar writes the same sorted content under [0] constructed.
  EXPECT_EQ(a_hex(set.codificar(der::contexto(0, true))).substr(0, 4), "a011");
  const auto repetido = set.agregar(de_hex("020105"));
  ASSERT_FALSE(repetido);
  EXPECT_EQ(repetido.error().tipo(), qel_pdf_firma::ErrorFirma::Tipo::Formato);
  // The refused duplicate was not added.
  EXPECT_EQ(set.miembros().size(), 5u);
}

// What an independent parser makes of a structure we wrote.
TEST(DerEscritor, OpensslLeeLoQueEscribimos) {
  pruebas::Carpeta carpeta;
  der::ConjuntoDe set;
  ASSERT_TRUE(set.agregar(der::entero(std::uint64_t{300})));
  ASSERT_TRUE(set.agregar(der::octetos(Bytes(200, 7))));
  const Bytes todo = der::secuencia({*der::oid("1.2.840.113549.1.7.2"), der::explicito(0, set.codificar()),
                                     der::implicito(2, der::nulo())});
  pruebas::escribir(carpeta / "x.der", todo);
  const std::string texto = pruebas::firma::openssl(carpeta, "asn1parse -inform DER -in x.der");
  EXPECT_NE(texto.find(":pkcs7-signedData"), std::string::npos) << texto;
  // 300 is 0x012C, which asn1parse prints in hex.
  EXPECT_NE(texto.find("INTEGER           :012C"), std::string::npos) << texto;
  EXPECT_NE(texto.find("l= 200 prim: OCTET STRING"), std::string::npos) << texto;
  EXPECT_NE(texto.find("cont [ 2 ]"), std::string::npos) << texto;
}

struct CasoHijos {
  const char* der;
  // nullopt means hijos must refuse the input.
  std::optional<std::vector<const char*>> hijos;
};

TEST(DerCrudo, HijosDeCadaForma) {
  using V = std::vector<const char*>;
  const CasoHijos casos[] = {
      {"3003020105", V{"020105"}},
      {"3000", V{}},
      {"3006020105040100", V{"020105", "040100"}},
      {"3003020105ffff", V{"020105"}},         // bytes after the element are not looked at
      {"308400000003020105", V{"020105"}},     // a longer length than needed is accepted
      {"a0050403010203", V{"0403010203"}},     // any tag can be cut
      {"1f0100", std::nullopt},                // high tag number
      {"3003 1f0100", std::nullopt},           // high tag number in a child
      {"3080020105 0000", std::nullopt},       // indefinite length
      {"30850000000003020105", std::nullopt},  // five length bytes
      {"3084000000", std::nullopt},            // length bytes missing
      {"3005020105", std::nullopt},            // overrun
      {"3003020505", std::nullopt},            // a child overruns its parent
      {"300402010500", std::nullopt},          // a trailing byte inside
      {"30", std::nullopt},                    // too short
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.der);
    const Bytes der = de_hex(c.der);
    const auto h = der_crudo::hijos(der);
    ASSERT_EQ(h.has_value(), c.hijos.has_value());
    if (!h) continue;
    std::vector<std::string> hex;
    for (auto v : *h) hex.push_back(a_hex(v));
    EXPECT_EQ(hex, std::vector<std::string>(c.hijos->begin(), c.hijos->end()));
    // Each child is a view inside the input buffer, not a copy.
    for (auto v : *h) EXPECT_TRUE(v.data() >= der.data() && v.data() + v.size() <= der.data() + der.size());
  }
  // primero gives the first child, or nullopt for an empty SEQUENCE.
  EXPECT_EQ(a_hex(*der_crudo::primero(de_hex("3006020105040100"))), "020105");
  EXPECT_EQ(der_crudo::primero(de_hex("3000")), std::nullopt);
}

// unico, unlike hijos, refuses bytes after the element, and it returns the exact message for each
// malformation.
TEST(DerCrudo, CadaMalformacionDiceLaSuya) {
  const std::pair<const char*, const char*> casos[] = {
      {"1f0100", "DER: etiqueta de número alto"},
      {"30800000", "DER: longitud indefinida"},
      {"30850000000000", "DER: longitud de más de 4 bytes"},
      {"3005020105", "DER: el elemento excede los datos"},
      {"3003020105ff", "DER: bytes de más tras el elemento"},
      {"30", "DER: elemento incompleto"},
  };
  for (const auto& [der, texto] : casos) {
    const auto e = der_crudo::unico(de_hex(der));
    ASSERT_FALSE(e) << der;
    EXPECT_EQ(e.error(), texto);
  }
}

}  // namespace
