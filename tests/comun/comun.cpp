/*
 * Test support: a Carpeta owns a fresh temporary folder and deletes it when destroyed, and
 * ejecutar runs a shell command through popen with standard output and error merged. Files are
 * read and written whole in binary mode, and citar quotes text for the shell. fixtures() first
 * uses a directory named by QEL_FIXTURES; otherwise a function-local Fixtures runs the generator
 * script into its own Carpeta the first time it is asked. color_en asks ImageMagick for one
 * pixel's rounded RGB values and parses the reply.
 */
#include "comun.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace pruebas {

Carpeta::Carpeta() {
  std::random_device azar;
  // Each name joins the process id and a random number; create_directory returns false if the name
  // already exists, so another name is tried, up to 100 times.
  for (int intento = 0; intento < 100; ++intento) {
    auto candidata =
        fs::temp_directory_path() / ("qel-prueba-" + std::to_string(getpid()) + "-" + std::to_string(azar()));
    if (fs::create_directory(candidata)) {
      ruta_ = candidata;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

Carpeta::~Carpeta() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(ruta_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Symlinks are skipped, so a link's target outside the folder is not given new permissions.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(ruta_, fs::perms::owner_all, fs::perm_options::add, ec);
  // All errors go to ec so the destructor never throws.
  fs::remove_all(ruta_, ec);
}

std::vector<std::string> Carpeta::nombres() const {
  std::vector<std::string> salida;
  for (const auto& e : fs::directory_iterator(ruta_)) salida.push_back(e.path().filename().string());
  std::sort(salida.begin(), salida.end());
  return salida;
}

Salida ejecutar(const std::string& orden) {
  Salida salida;
  FILE* tubo = popen((orden + " 2>&1").c_str(), "r");
  if (tubo == nullptr) return salida;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), tubo)) > 0) salida.texto.append(buf.data(), n);
  const int estado = pclose(tubo);
  // A command ended by a signal gives -1, and so does a failed popen, through the default in
  // Salida.
  salida.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return salida;
}

std::vector<std::uint8_t> leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string leer_texto(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void escribir(const fs::path& ruta, const std::vector<std::uint8_t>& datos) {
  std::ofstream f(ruta, std::ios::binary);
  f.write(reinterpret_cast<const char*>(datos.data()), static_cast<std::streamsize>(datos.size()));
}

void escribir(const fs::path& ruta, const std::string& texto) {
  std::ofstream f(ruta, std::ios::binary);
  f << texto;
}

std::string citar(const std::string& texto) {
  std::string s = "'";
  for (char c : texto) {
    if (c == '\'') {
      // A quote inside the text closes the quoting, is escaped, and reopens it: it's becomes
      // 'it'\''s'.
      s += "'\\''";
    } else {
      s += c;
    }
  }
  return s + "'";
}

namespace {

// One folder of fixtures for the whole test executable.
class Fixtures {
 public:
  const fs::path& ruta() {
    std::call_once(hecho_, [&] {
      // If the script fails, the exception leaves call_once without setting the flag, so a later
      // call runs the script again.
      auto r = ejecutar("python3 " + citar(QEL_FIXTURES_SCRIPT) + " " + citar(carpeta_.ruta().string()));
      if (r.estado != 0) throw std::runtime_error("fixtures: " + r.texto);
    });
    return carpeta_.ruta();
  }

 private:
  Carpeta carpeta_;
  std::once_flag hecho_;
};

}  // namespace

const fs::path& fixtures() {
  // Under CTest the fixtures were made once for the whole run; a test
  // executable started by hand makes its own.
  static const fs::path compartidas = [] {
    const char* dada = std::getenv("QEL_FIXTURES");
    // An unset variable, or one that names no directory, gives an empty path, which selects the
    // locally made fixtures.
    return dada != nullptr && fs::is_directory(dada) ? fs::path(dada) : fs::path();
  }();
  if (!compartidas.empty()) return compartidas;
  static Fixtures f;
  return f.ruta();
}

fs::path fixture(const std::string& nombre) {
  auto ruta = fixtures() / nombre;
  if (!fs::exists(ruta)) throw std::runtime_error("no such fixture: " + nombre);
  return ruta;
}

Color color_en(const fs::path& imagen, int x, int y, const std::string& opciones) {
  // Doubled braces are literal, so for (3, 4) this builds p{3,4}, which is interpolated three
  // times below.
  const std::string p = fmt::format("p{{{},{}}}", x, y);
  const auto r =
      ejecutar(fmt::format("/usr/bin/convert {} {} -format '%[fx:round(255*{p}.r)] "
                           "%[fx:round(255*{p}.g)] %[fx:round(255*{p}.b)]' info:",
                           citar(imagen.string()), opciones, fmt::arg("p", p)));
  Color c{-1, -1, -1};
  // If fewer than three numbers are read, the -1 components stay and a non-fatal failure records
  // the tool's output.
  if (std::sscanf(r.texto.c_str(), "%d %d %d", &c[0], &c[1], &c[2]) != 3) ADD_FAILURE() << r.texto;
  return c;
}

int distancia(const Color& a, const Color& b) {
  int d = 0;
  // For {10, 20, 30} and {12, 25, 29}, the per-component differences are 2, 5 and 1, so the result
  // is 5.
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

}  // namespace pruebas
