// The application configuration: fixed data compiled into the program, gathered by build_context() into
// the context the shell runs from.
#pragma once

#include <shell/context.hpp>

#include <expected>
#include <string>
#include <vector>

namespace config {

// Straight-line construction from constants; it fails only if a constant does not parse (a build fault).
std::expected<shell::Context, std::string> build_context();

// The embedded front end (generated at build time from the front end's dist folder).
shell::AssetTable embedded_assets();

// The shell's permission catalogue: the core plugins and the link opener.
std::vector<shell::PluginCatalogue> permission_catalogue();

// The 16 x 16 RGBA default window icon, stored in the program.
shell::Icon default_window_icon();

inline constexpr const char* MAIN_WINDOW = "main";

}  // namespace config
