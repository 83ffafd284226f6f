// The signature tests' main: libcurl's and OpenSSL's process-wide set-up come
// first, as in the application's main.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qel_pdf_firma/p12.hpp"
#include "qel_pdf_firma/red.hpp"

int main(int argc, char** argv) {
  // Requests to the loopback peer never go through a proxy the environment names.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  qel_pdf_firma::red::InicioRed red;
  qel_pdf_firma::p12::InicioProveedores proveedores;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
