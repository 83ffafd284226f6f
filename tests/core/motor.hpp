// A test with its own engine and a way to open fixtures in it.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "comun.hpp"
#include "qel_pdf_core/engine.hpp"

namespace pruebas {

class ConMotor : public ::testing::Test {
 protected:
  qel_pdf_core::types::DocId abrir(const std::string& nombre) {
    auto r = motor.open(fixture(nombre).string());
    if (!r) throw std::runtime_error(nombre + ": " + r.error().mensaje());
    return r->id;
  }

  qel_pdf_core::engine::Engine motor = qel_pdf_core::engine::Engine::start();
};

}  // namespace pruebas
