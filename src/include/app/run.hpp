// Start-up: assembles the application (the link opener, the command router, the configuration built on a
// thread with an 8 MiB stack) and hands it to the shell's event loop.
#pragma once

#include <shell/app.hpp>
#include <shell/context.hpp>

#include <expected>
#include <functional>
#include <string>

namespace app {

using ContextBuilder = std::function<std::expected<shell::Context, std::string>()>;

// Steps 1 to 3: a shell builder with the link opener and the command router as its only handler.
shell::Builder make_builder();

// Start-up with a given context builder. Returns when the main window has closed; every failure writes
// its line to standard error and ends the process with exit code 101.
void run_with(const ContextBuilder& build);

// Start-up with the application's own configuration.
void run();

// The process's main function.
int app_main();

}  // namespace app
