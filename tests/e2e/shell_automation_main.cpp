// The automation build for end-to-end tests: the product's application (same router, opener and
// configuration) with WebKit automation on, so WebKitWebDriver can drive its view. Never shipped.
//
// `--page-script=FILE` runs FILE in the page's own world of the main frame at document start, before the
// application's script: a stand-in for hostile page script in the tests.
#include <app/run.hpp>
#include <config/context.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

int main(int argc, char** argv) {
    auto context = config::build_context();
    if (!context) {
        std::fputs("failed to create the generated application context\n", stderr);
        return 101;
    }
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view PAGE_SCRIPT = "--page-script=";
        std::string_view arg = argv[i];
        if (arg.starts_with(PAGE_SCRIPT)) {
            std::ifstream file(std::string(arg.substr(PAGE_SCRIPT.size())));
            std::stringstream text;
            text << file.rdbuf();
            context->plugin_global_scripts.push_back(text.str());
        }
    }
    shell::Builder builder = app::make_builder();
    builder.automation = true;
    if (auto r = builder.run(std::move(*context)); !r) {
        std::fputs(("error while running the application: " + r.error() + "\n").c_str(), stderr);
        return 101;
    }
    return 0;
}
