/*
 * Loads the app's settings, taking each key first from the process environment, then from a
 * KEY=value file under the user's config directory, then from a built-in fallback.
 */
#include "app/settings.hpp"

#include <base/ascii.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

namespace app {

namespace {

// KEY=value lines; blank lines and lines starting with '#' are skipped; a value may be enclosed in
// matching single or double quotes.
std::map<std::string, std::string> read_settings_file(const std::string& path) {
    std::map<std::string, std::string> out;
    // A missing or unreadable file gives no lines, so every key falls back to the environment or
    // its default.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = base::trim_ascii(line, base::SPACE_TAB_CR_LF);
        if (l.empty() || l.front() == '#') {
            continue;
        }
        size_t eq = l.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view key = base::trim_ascii(l.substr(0, eq), base::SPACE_TAB_CR_LF);
        std::string_view value = base::trim_ascii(l.substr(eq + 1), base::SPACE_TAB_CR_LF);
        // Quotes are stripped only when both ends hold the same quote and there are at least two
        // characters: 'x' gives x, 'x" stays as written, and a lone ' stays.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // A repeated key keeps the value of its last line.
        out[std::string(key)] = std::string(value);
    }
    return out;
}

}  // namespace

std::string settings_file_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // An empty XDG_CONFIG_HOME counts as unset; with neither it nor HOME set, no file is read.
    if (xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/vrk_tools/settings.env";
}

Settings load_settings() {
    std::map<std::string, std::string> file;
    if (std::string path = settings_file_path(); !path.empty()) {
        file = read_settings_file(path);
    }
    auto get = [&](const char* key, std::string fallback) {
        // A variable set to an empty string still wins over the file, since only an unset variable
        // falls through.
        if (const char* v = std::getenv(key)) {
            return std::string(v);
        }
        if (auto it = file.find(key); it != file.end()) {
            return it->second;
        }
        return fallback;
    };
    Settings s;
    s.database_url = get("DATABASE_URL", "");
    s.platform_host = get("PLATFORM_HOST", "");
    s.ai_endpoint_url = get("AI_ENDPOINT_URL", "");
    s.ai_api_key = get("AI_API_KEY", "");
    s.ai_model = get("AI_MODEL", DEFAULT_AI_MODEL);
    return s;
}

}  // namespace app
