// The menu bar, built from the page's description (see PUENTE.md). Item
// accelerators are shown but not bound: the page sees every key first.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace qel_pdf::shell {

struct AccionesMenu {
  // An application item was chosen.
  std::function<void(const std::string& id)> elegido;
  // A system item ("Cut", "Copy", "Paste", "SelectAll", "Minimize", "CloseWindow").
  std::function<void(const std::string& predef)> sistema;
};

// A new menu bar, or the reason the description is not valid. `acciones`
// must outlive the bar.
std::expected<GtkWidget*, std::string> construir_barra(const nlohmann::json& menus,
                                                       const AccionesMenu& acciones);

struct Acelerador {
  guint tecla = 0;
  GdkModifierType modificadores{};
};

// "CmdOrCtrl+Shift+O" and the like; CmdOrCtrl is Ctrl here. Absent when the
// text names no key that GDK knows.
std::optional<Acelerador> acelerador(std::string_view atajo);

}  // namespace qel_pdf::shell
