// Start-up with a configuration that cannot be built (`fail` returns an error, `throw` throws, `name` prints
// the name of the thread it runs on and fails), or the application's own start-up (`real`).
#include <app/run.hpp>

#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
bool late_outside_naming = false;
}

// In `name` mode a thread named by another thread gets its name late, as when the naming thread is slow to
// get there: a thread that relied on being named from outside runs without its name.
extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
    using Real = int (*)(pthread_t, const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_setname_np"));
    if (late_outside_naming && !pthread_equal(thread, pthread_self())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return real(thread, name);
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "fail";
    if (mode == "real") {
        return app::app_main();
    }
    late_outside_naming = mode == "name";
    app::run_with([mode]() -> std::expected<shell::Context, std::string> {
        if (mode == "throw")
            throw std::runtime_error("no context");
        if (mode == "name") {  // the builder's first look at the name of its thread
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::printf("%s\n", name);
            std::fflush(stdout);
        }
        return std::unexpected(std::string("no context"));
    });
    return 0;
}
