// A stand-in for LibreOffice's soffice, placed where the application looks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "comun.hpp"

namespace pruebas {

// A stand-in for soffice: it writes down its arguments and process id, then
// does what the file "modo" beside it says.
inline constexpr std::string_view kFalso = R"(#!/bin/sh
aqui=$(dirname "$0")
printf '%s\n' "$@" > "$aqui/argumentos"
echo $$ > "$aqui/pid"
modo=$(cat "$aqui/modo")
while [ $# -gt 1 ]; do
  [ "$1" = --outdir ] && salida=$2
  shift
done
nombre=$(basename "$1")
nombre=${nombre%.*}.pdf
case $modo in
  pdf) cp "$aqui/bueno.pdf" "$salida/$nombre" ;;
  basura) echo 'no es un PDF' > "$salida/$nombre" ;;
  falla) exit 3 ;;
  senal) kill -KILL $$ ;;
  duerme) sleep 600 ;;
  nieto) sleep 600 & cp "$aqui/bueno.pdf" "$salida/$nombre" ;;
esac
exit 0
)";

inline void poner_falso(const fs::path& programa, const std::string& modo) {
  fs::create_directories(programa.parent_path());
  pruebas::escribir(programa, std::string(kFalso));
  fs::permissions(programa, fs::perms::owner_all);
  fs::copy_file(pruebas::fixture("plano.pdf"), programa.parent_path() / "bueno.pdf",
                fs::copy_options::overwrite_existing);
  pruebas::escribir(programa.parent_path() / "modo", modo);
}

}  // namespace pruebas
