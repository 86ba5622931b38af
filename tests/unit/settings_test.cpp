#include <app/settings.hpp>

#include <gtest/gtest.h>
#include <temp_fixture/temp_dir.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const char* const KEYS[] = {"DATABASE_URL", "PLATFORM_HOST", "AI_ENDPOINT_URL", "AI_API_KEY", "AI_MODEL"};

// A throwaway XDG_CONFIG_HOME, with every setting cleared from the environment.
struct ConfigHome : ::testing::Test {
    const temp_fixture::TempDir tmp{"vrk-settings-"};
    const fs::path dir = tmp.path();
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        for (const char* k : KEYS) {
            unsetenv(k);
        }
    }
    void write(const std::string& text) {
        fs::create_directories(dir / "vrk_tools");
        std::ofstream(dir / "vrk_tools" / "settings.env") << text;
    }
};

TEST_F(ConfigHome, DefaultsWithoutFileOrEnvironment) {
    app::Settings s = app::load_settings();
    EXPECT_EQ(s.database_url, "");
    EXPECT_EQ(s.platform_host, "");
    EXPECT_EQ(s.ai_model, "gemini-2.5-flash");
    EXPECT_EQ(app::settings_file_path(), (dir / "vrk_tools" / "settings.env").string());
}

TEST_F(ConfigHome, FileLinesAndEnvironmentWins) {
    write(
        "# installation settings\n"
        "\n"
        "DATABASE_URL=postgres://vrktools:123456@db.example:5432/vrktools\n"
        "PLATFORM_HOST = platform.example \r\n"
        "AI_API_KEY=\"k=e y\"\n"
        "AI_MODEL='other-model'\n"
        "not a setting\n");
    setenv("PLATFORM_HOST", "127.0.0.9", 1);
    app::Settings s = app::load_settings();
    EXPECT_EQ(s.database_url, "postgres://vrktools:123456@db.example:5432/vrktools");
    EXPECT_EQ(s.platform_host, "127.0.0.9");
    EXPECT_EQ(s.ai_api_key, "k=e y");
    EXPECT_EQ(s.ai_model, "other-model");
    EXPECT_EQ(s.ai_endpoint_url, "");
}

}  // namespace
