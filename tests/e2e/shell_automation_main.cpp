// The automation build for end-to-end tests: the product's application (same router, opener and
// configuration) with WebKit automation on, so WebKitWebDriver can drive its view. Never shipped.
#include <app/run.hpp>
#include <config/context.hpp>

#include <cstdio>

int main() {
    auto context = config::build_context();
    if (!context) {
        std::fputs("failed to create the generated application context\n", stderr);
        return 101;
    }
    shell::Builder builder = app::make_builder();
    builder.automation = true;
    if (auto r = builder.run(std::move(*context)); !r) {
        std::fputs(("error while running the application: " + r.error() + "\n").c_str(), stderr);
        return 101;
    }
    return 0;
}
