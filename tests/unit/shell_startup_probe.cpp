// Start-up with a configuration that cannot be built (`fail` returns an error, `throw` throws), or the
// application's own start-up (`real`).
#include <app/run.hpp>

#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "fail";
    if (mode == "real") {
        return app::app_main();
    }
    app::run_with([mode]() -> std::expected<shell::Context, std::string> {
        if (mode == "throw")
            throw std::runtime_error("no context");
        return std::unexpected(std::string("no context"));
    });
    return 0;
}
