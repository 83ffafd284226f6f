/*
 * Checks the shell's pure helpers: how URIs, argv, locale names, folders, accelerators and file
 * names are read, and what the dialog, menu and language helpers produce. Most tests feed a table
 * to one function. CarpetaDeDocumentosDelUsuario and TextosDeGtk change environment variables, the
 * locale and GLib's caches, which stay changed for the rest of their process.
 */
#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <libintl.h>
#include <unistd.h>

#include "shell/aplicacion.hpp"
#include "shell/arrastre.hpp"
#include "shell/carpetas.hpp"
#include "shell/dialogos.hpp"
#include "shell/esquemas.hpp"
#include "shell/idioma.hpp"
#include "shell/impresion.hpp"
#include "shell/menu.hpp"
#include "shell/puente.hpp"
#include "shell/ventana.hpp"

namespace {

using namespace qel_pdf::shell;

// The path is all after the host, "/" when empty, with escapes kept; the query starts at the first
// "?", keeps later ones, stops at "#", and is "" for a bare "?" but nullopt when there is no "?".
TEST(Esquema, RutaYConsulta) {
  struct Caso {
    std::string uri, ruta;
    std::optional<std::string> consulta;
  };
  const std::vector<Caso> casos{
      {"qelpdf://localhost/pagina/1/0", "/pagina/1/0", std::nullopt},
      {"qelpdf://localhost/pagina/1/0?escala=2&escala=3", "/pagina/1/0", "escala=2&escala=3"},
      {"qelpdf://localhost//pagina/1/0", "//pagina/1/0", std::nullopt},
      {"qelpdf://localhost", "/", std::nullopt},
      {"qelpdf://localhost?escala=1", "/", "escala=1"},
      {"qelpdf://localhost/?", "/", ""},
      {"qelpdf://localhost/vista?ruta=%2Ftmp%2Fa%20b.PNG&fondo=1", "/vista",
       "ruta=%2Ftmp%2Fa%20b.PNG&fondo=1"},
      {"qelpdf://localhost/firma/ab%20c?x=1?y=2#frag", "/firma/ab%20c", "x=1?y=2"},
  };
  for (const auto& c : casos) {
    const auto [ruta, consulta] = ruta_y_consulta(c.uri);
    EXPECT_EQ(ruta, c.ruta) << c.uri;
    EXPECT_EQ(consulta, c.consulta) << c.uri;
  }
}

// Scheme and host are lower-cased and the port kept; a user part, a URI with no "//" authority or
// an empty text gives "", while a host that only begins with localhost is returned unchanged.
TEST(Puente, OrigenDeUnaDireccion) {
  const std::vector<std::pair<std::string, std::string>> casos{
      {"qelapp://localhost/index.html", "qelapp://localhost"},
      {"QELAPP://LocalHost/assets/x.js?v=1", "qelapp://localhost"},
      {"qelapp://localhost", "qelapp://localhost"},
      {"qelapp://localhost.example.com/index.html", "qelapp://localhost.example.com"},
      {"qelapp://evil@localhost/index.html", ""},
      {"https://example.com:8443/a", "https://example.com:8443"},
      {"about:blank", ""},
      {"data:text/html,hola", ""},
      {"", ""},
  };
  for (const auto& [uri, origen] : casos) EXPECT_EQ(origen_de(uri), origen) << uri;
}

// Only the exact --automation is removed; argv[0] and the rest keep their order, and --automationx
// stays an argument.
TEST(Aplicacion, SoloSeQuitanLasBanderasPropias) {
  const char* argv[] = {"qel-pdf", "a.pdf", "--automation", "file:///b.pdf", nullptr};
  const Opciones o = opciones_de(4, const_cast<char**>(argv));
  EXPECT_TRUE(o.automatizacion);
  EXPECT_EQ(o.argumentos, (std::vector<std::string>{"qel-pdf", "a.pdf", "file:///b.pdf"}));
  const char* sin[] = {"qel-pdf", "--automationx", nullptr};
  const Opciones s = opciones_de(2, const_cast<char**>(sin));
  EXPECT_FALSE(s.automatizacion);
  EXPECT_EQ(s.argumentos.size(), 2u);
}

// "_" becomes "-", encoding suffixes go, repeats collapse, C and names with an @ modifier are
// skipped, and en-US stands in when nothing is left.
TEST(Ventana, IdiomasDelLocale) {
  const char* espanol[] = {"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C", nullptr};
  EXPECT_EQ(idiomas_de(espanol), (std::vector<std::string>{"es-ES", "es"}));
  const char* varios[] = {"en_GB", "en", "es", "ca_ES@valencia", "C", nullptr};
  EXPECT_EQ(idiomas_de(varios), (std::vector<std::string>{"en-GB", "en", "es"}));
  const char* solo_c[] = {"C", nullptr};
  EXPECT_EQ(idiomas_de(solo_c), (std::vector<std::string>{"en-US"}));
}

// The page's storage folder follows the same rule as the back end's data
// folder: a relative XDG value does not count.
TEST(Ventana, CarpetaBase) {
  struct Caso {
    const char* valor;
    std::string esperada;
  };
  const std::vector<Caso> casos{
      {"/datos/x", "/datos/x"},
      {nullptr, "/home/u/.local/share"},
      {"", "/home/u/.local/share"},
      {"datos/relativos", "/home/u/.local/share"},
  };
  // Null, empty and relative values all fall back to the home folder joined with the suffix.
  for (const auto& c : casos)
    EXPECT_EQ(carpeta_base(c.valor, "/home/u", ".local/share"), c.esperada) << (c.valor ? c.valor : "(nada)");
}

// The scheme is compared without case and must be followed by "//" and a non-empty host.
TEST(Ventana, SoloDireccionesHttps) {
  const std::vector<std::pair<std::string, bool>> casos{
      {"https://example.com", true},
      {"HTTPS://example.com/a?b=c", true},
      {"http://example.com", false},
      {"https:///sin-servidor", false},
      {"https:example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"qelapp://localhost/index.html", false},
      {"", false},
  };
  for (const auto& [url, esperado] : casos) EXPECT_EQ(es_https(url), esperado) << url;
}

// The filter built from an extension matches it in any letter case, and
// nothing else.
TEST(Dialogos, FiltroSinCaja) {
  EXPECT_EQ(patron_sin_caja("pdf"), "*.[pP][dD][fF]");
  GtkFileFilter* filtro = gtk_file_filter_new();
  // The filter starts with a floating reference; sinking it makes the unref below the one that
  // frees it.
  g_object_ref_sink(filtro);
  gtk_file_filter_add_pattern(filtro, patron_sin_caja("pdf").c_str());
  const std::vector<std::pair<std::string, bool>> casos{
      {"a.pdf", true},      {"X.PDF", true}, {"informe.Pdf", true},
      {"a.pdf.txt", false}, {"pdf", false},  {"a.pd", false},
  };
  for (const auto& [nombre, esperado] : casos) {
    GtkFileFilterInfo info{};
    // Only the display name is set, so only the name pattern is tried.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = nombre.c_str();
    EXPECT_EQ(gtk_file_filter_filter(filtro, &info) != FALSE, esperado) << nombre;
  }
  g_object_unref(filtro);
}

// The dialog's answer reaches the page as JSON text even for a file name that
// is not UTF-8, which JSON cannot hold as it is.
TEST(Dialogos, RespuestaDeLoElegido) {
  struct Caso {
    std::vector<std::string> rutas;
    bool multiple;
    std::string json;
  };
  // Nothing chosen gives null in single mode and [] in multiple mode; single mode keeps only the
  // first path; each byte that is not valid UTF-8 becomes U+FFFD, while ñ passes unchanged.
  const std::vector<Caso> casos{
      {{}, false, "null"},
      {{}, true, "[]"},
      {{"/tmp/a.pdf", "/tmp/B.PDF"}, false, R"("/tmp/a.pdf")"},
      {{"/tmp/a.pdf", "/tmp/B.PDF"}, true, R"(["/tmp/a.pdf","/tmp/B.PDF"])"},
      {{"/tmp/caf\xe9.pdf"}, false, "\"/tmp/caf\xef\xbf\xbd.pdf\""},
      {{"/tmp/ñ.pdf", "/tmp/\xff.pdf"}, true, "[\"/tmp/ñ.pdf\",\"/tmp/\xef\xbf\xbd.pdf\"]"},
  };
  for (const auto& c : casos) EXPECT_EQ(elegidos(c.rutas, c.multiple), c.json) << c.json;
}

// Navigation, new windows and downloads leave the page's context menu; what
// edits or copies stays, without stray separators.
// A dialog starts in the documents folder only when it exists; a new
// account's user-dirs.dirs may name one that was never made.
TEST(Dialogos, CarpetaInicial) {
  // An existing folder is kept, a missing or null one falls back to home, and with no home either
  // the answer is "/".
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  const std::string existe = tmp.string();
  const std::string falta = (tmp / "qel-no-existe-documentos").string();
  EXPECT_EQ(carpeta_inicial(existe.c_str(), "/home/u"), existe);
  EXPECT_EQ(carpeta_inicial(falta.c_str(), "/home/u"), "/home/u");
  EXPECT_EQ(carpeta_inicial(nullptr, "/home/u"), "/home/u");
  EXPECT_EQ(carpeta_inicial(nullptr, nullptr), "/");
}

// The documents folder comes from the user's own user-dirs.dirs, in the
// user's language, and only once it exists; never the working directory.
// CTest runs each case in a process of its own, so the home and
// configuration folders set here are the ones GLib reads first.
TEST(Dialogos, CarpetaDeDocumentosDelUsuario) {
  const std::filesystem::path casa =
      std::filesystem::temp_directory_path() / ("qel-casa-" + std::to_string(getpid()));
  std::filesystem::create_directories(casa / ".config");
  g_setenv("HOME", casa.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (casa / ".config").c_str(), TRUE);
  std::ofstream(casa / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                                                     << "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
  // Without this reload GLib would keep the special folders it read before.
  g_reload_user_special_dirs_cache();
  ASSERT_EQ(std::string(g_get_home_dir()), casa.string()) << "GLib leyó otra carpeta personal antes";
  // Documentos is named but not created yet, so the home folder comes back.
  EXPECT_EQ(carpeta_de_documentos(), casa.string());
  std::filesystem::create_directory(casa / "Documentos");
  EXPECT_EQ(carpeta_de_documentos(), (casa / "Documentos").string());
  std::filesystem::remove_all(casa);
}

// GTK's own texts follow the page's language even where the process runs
// under the C locale, where gettext translates nothing by itself; another
// language is refused and changes nothing.
TEST(Idioma, TextosDeGtk) {
  std::setlocale(LC_ALL, "C");
  g_unsetenv("LANGUAGE");
  // As gtk_init does: GTK's catalogue is read as UTF-8 whatever the locale.
  bind_textdomain_codeset("gtk30", "UTF-8");
  const char* cancelar = "_Cancel";
  const char* reemplazar = "A file named “%s” already exists.  Do you want to replace it?";
  // Nothing is translated yet under C with no LANGUAGE, the baseline the later checks compare
  // with.
  ASSERT_STREQ(g_dgettext("gtk30", cancelar), cancelar);
  EXPECT_TRUE(poner_idioma("es"));
  EXPECT_STREQ(g_dgettext("gtk30", cancelar), "_Cancelar");
  EXPECT_STREQ(g_dgettext("gtk30", reemplazar), "Ya existe un archivo llamado «%s». ¿Quiere reemplazarlo?");
  // An unsupported language returns false and leaves Spanish in place.
  EXPECT_FALSE(poner_idioma("fr"));
  EXPECT_STREQ(g_dgettext("gtk30", cancelar), "_Cancelar");
  EXPECT_TRUE(poner_idioma("en"));
  EXPECT_STREQ(g_dgettext("gtk30", cancelar), cancelar);
  // Restores the C locale and an empty LANGUAGE for the rest of the process.
  g_unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, "C");
}

// Navigation, reload, new-window, download and image or media-link entries are removed, edit
// entries stay, separators at either end and in runs are dropped, and the result tells whether
// anything is left. In the second case RELOAD, sep, COPY, sep, sep, PASTE, sep,
// OPEN_LINK_IN_NEW_WINDOW ends as COPY, sep, PASTE.
TEST(Ventana, MenuContextualDepurado) {
  constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Caso {
    std::vector<WebKitContextMenuAction> antes, despues;
  };
  const std::vector<Caso> casos{
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {{WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep, WEBKIT_CONTEXT_MENU_ACTION_COPY, sep, sep,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, sep, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      // What a page image offers: nothing of it is left.
      {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, sep,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {{WEBKIT_CONTEXT_MENU_ACTION_COPY, sep, WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (std::size_t n = 0; n < casos.size(); ++n) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto a : casos[n].antes) {
      webkit_context_menu_append(menu, a == sep ? webkit_context_menu_item_new_separator()
                                                : webkit_context_menu_item_new_from_stock_action(a));
    }
    EXPECT_EQ(depurar_menu_contextual(menu), !casos[n].despues.empty()) << n;
    std::vector<WebKitContextMenuAction> quedan;
    // Separators are recorded as sep so both lists compare directly.
    for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(i->data);
      quedan.push_back(webkit_context_menu_item_is_separator(item)
                           ? sep
                           : webkit_context_menu_item_get_stock_action(item));
    }
    EXPECT_EQ(quedan, casos[n].despues) << n;
    g_object_unref(menu);
  }
}

// Ctrl, CmdOrCtrl and CommandOrControl all give the control mask and Alt gives MOD1; "Ctrl++" and
// "Plus" both name the plus key, letters become lower-case keysyms, and names such as Left or F11
// are looked up. An empty text, a trailing "+", an unknown modifier or an unknown key gives
// nullopt.
TEST(Menu, Aceleradores) {
  struct Caso {
    std::string atajo;
    std::optional<std::pair<guint, GdkModifierType>> esperado;
  };
  const auto ctrl = GDK_CONTROL_MASK;
  const std::vector<Caso> casos{
      {"CmdOrCtrl+O", {{GDK_KEY_o, ctrl}}},
      {"CmdOrCtrl+Shift+S", {{GDK_KEY_s, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK)}}},
      {"CommandOrControl+W", {{GDK_KEY_w, ctrl}}},
      {"Ctrl++", {{GDK_KEY_plus, ctrl}}},
      {"CmdOrCtrl+Plus", {{GDK_KEY_plus, ctrl}}},
      {"CmdOrCtrl+-", {{GDK_KEY_minus, ctrl}}},
      {"Alt+Left", {{GDK_KEY_Left, GDK_MOD1_MASK}}},
      {"F11", {{GDK_KEY_F11, GdkModifierType{}}}},
      {"CmdOrCtrl+0", {{GDK_KEY_0, ctrl}}},
      {"CmdOrCtrl+Alt+1", {{GDK_KEY_1, static_cast<GdkModifierType>(ctrl | GDK_MOD1_MASK)}}},
      {"CmdOrCtrl+Alt+O", {{GDK_KEY_o, static_cast<GdkModifierType>(ctrl | GDK_MOD1_MASK)}}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Hyper+X", std::nullopt},
      {"Ctrl+NoEsUnaTecla", std::nullopt},
  };
  for (const auto& c : casos) {
    const auto a = acelerador(c.atajo);
    ASSERT_EQ(a.has_value(), c.esperado.has_value()) << c.atajo;
    if (a) {
      EXPECT_EQ(a->tecla, c.esperado->first) << c.atajo;
      EXPECT_EQ(a->modificadores, c.esperado->second) << c.atajo;
    }
  }
}

// Printing to a file proposes the document's own name in the given folder,
// and never the name of a file that is already there (the document itself,
// if it lives in that folder).
TEST(Impresion, ArchivoPropuesto) {
  struct Caso {
    std::string nombre;
    std::set<std::string> hay;
    std::string esperado;
  };
  const std::vector<Caso> casos{
      {"contrato.pdf", {}, "/docs/contrato.pdf"},
      {"Informe.PDF", {}, "/docs/Informe.pdf"},
      {"notas", {}, "/docs/notas.pdf"},
      {"a.b.pdf", {}, "/docs/a.b.pdf"},
      {"", {}, "/docs/documento.pdf"},
      {"contrato.pdf", {"/docs/contrato.pdf"}, "/docs/contrato (2).pdf"},
      {"contrato.pdf", {"/docs/contrato.pdf", "/docs/contrato (2).pdf"}, "/docs/contrato (3).pdf"},
  };
  // The existence test is a callback, so the table decides which names are taken without touching
  // the disk. The extension becomes lower-case .pdf or is added, an empty name becomes documento,
  // and taken names move on to (2), (3) and so on.
  for (const auto& c : casos) {
    EXPECT_EQ(archivo_propuesto(c.nombre, "/docs", [&](const std::string& r) { return c.hay.contains(r); }),
              c.esperado)
        << c.nombre;
  }
}

// Only file: URIs are kept, with percent escapes decoded, multi-byte UTF-8 included; a null list
// gives no paths.
TEST(Arrastre, SoloRutasLocales) {
  const char* uris[] = {"file:///tmp/a%20b.pdf", "https://example.com/x.pdf", "file:///home/u/%C3%B1.png",
                        nullptr};
  EXPECT_EQ(rutas_de_uris(uris), (std::vector<std::string>{"/tmp/a b.pdf", "/home/u/ñ.png"}));
  EXPECT_TRUE(rutas_de_uris(nullptr).empty());
}

}  // namespace
