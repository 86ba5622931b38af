#include "app/run.hpp"

#include <app/router.hpp>
#include <config/context.hpp>
#include <shell/app.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace app {

namespace {

constexpr size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::exit(101);
}

struct ContextJob {
    const ContextBuilder* build;
    std::optional<shell::Context> context;
};

void* build_on_thread(void* p) {
    // Named from inside: a name set from outside after pthread_create may come after the work is done.
    pthread_setname_np(pthread_self(), "context-create");
    auto* job = static_cast<ContextJob*>(p);
    try {
        if (auto c = (*job->build)()) {
            job->context = std::move(*c);
        }
    } catch (...) {
        // A throwing builder counts as a failed one; the main thread reports it.
    }
    return nullptr;
}

// The configuration is large straight-line code, so it is built on a thread with a fixed, large stack.
shell::Context build_context_on_thread(const ContextBuilder& build) {
    ContextJob job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        fail("failed to create the generated application context");
    }
    return std::move(*job.context);
}

}  // namespace

shell::Builder make_builder() {
    shell::Builder builder;
    builder.plugin(shell::opener());
    builder.invoke_handler([](shell::Call& call) { return invoke_handler(call); });
    return builder;
}

void run_with(const ContextBuilder& build) {
    shell::Builder builder = make_builder();
    shell::Context context = build_context_on_thread(build);
    if (auto r = builder.run(std::move(context)); !r) {
        fail("error while running the application: " + r.error());
    }
}

void run() {
    run_with(config::build_context);
}

int app_main() {
    run();
    return 0;
}

}  // namespace app
