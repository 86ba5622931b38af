// Settings of the native part. Each comes from the environment, else from the installation's settings file
// ($XDG_CONFIG_HOME/vrk_tools/settings.env, or ~/.config/... without XDG_CONFIG_HOME; KEY=value lines).
// They are read when a command needs them and never printed, logged, shown or stored.
#pragma once

#include <string>

namespace app {

inline constexpr const char* DEFAULT_AI_MODEL = "gemini-2.5-flash";

struct Settings {
    std::string database_url;  // postgres://user:password@host:port/dbname
    std::string platform_host;
    std::string ai_endpoint_url;
    std::string ai_api_key;
    std::string ai_model = DEFAULT_AI_MODEL;
};

Settings load_settings();

// The settings file of this installation, whether or not it exists.
std::string settings_file_path();

}  // namespace app
