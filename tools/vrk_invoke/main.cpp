// Drives the commands without a window, exactly as the shell hands them to the router.
//
// Standard input: one JSON object a line, {"id": ..., "cmd": NAME, "args": {...}, "async": bool}.
// Standard output: one line per answer, {"id":..,"ok":VALUE}, {"id":..,"err":TEXT} or
// {"id":..,"not_found":true}; a line that cannot be read is answered with an error (its id, or null), as is a
// line over 4 MiB, which is never held whole. A line without "async": true waits for its answer before the
// next line is read; at the end of input the program waits for every answer still due. VRK_THREADS sets the
// size of the worker pool (default 2).
#include "line.hpp"

#include <app/router.hpp>
#include <base/json.hpp>
#include <base/runtime.hpp>
#include <db/client.hpp>
#include <shell/bridge.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

static_assert(invoke::MAX_LINE_BYTES == shell::MAX_CALL_BYTES, "a line is bounded as a bridge call is");

namespace {

struct Output {
    std::mutex lock;
    std::condition_variable changed;
    long pending = 0;
};

void print_line(Output& out, const base::json::Writer& line) {
    std::string text = base::json::dump(line);
    text.push_back('\n');
    std::lock_guard guard(out.lock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

unsigned thread_count() {
    const char* v = std::getenv("VRK_THREADS");
    long n = v ? std::strtol(v, nullptr, 10) : 2;
    return n >= 2 && n <= 256 ? static_cast<unsigned>(n) : 2;
}

void print_error(Output& out, const invoke::LineError& error) {
    base::json::Writer line = base::json::Writer::object();
    line["id"] = error.id;
    line["err"] = error.text;
    print_line(out, line);
}

// Prints the call's result under its id, and marks it no longer due.
shell::Reply line_reply(Output& out, base::json::Writer id, std::shared_ptr<bool> done) {
    return shell::Reply([&out, id = std::move(id), done = std::move(done)](shell::CallResult r) {
        base::json::Writer line = base::json::Writer::object();
        line["id"] = id;
        if (r.ok) {
            line["ok"] = base::json::Writer::parse(r.text);
        } else {
            line["err"] = r.text;
        }
        print_line(out, line);
        std::lock_guard guard(out.lock);
        *done = true;
        --out.pending;
        out.changed.notify_all();
    });
}

// Hands the line's call to the router, as the shell does, and waits for its result unless it is async.
void run_line(Output& out, base::Runtime& runtime, invoke::Line request) {
    base::json::Writer id = request.id;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard guard(out.lock);
        ++out.pending;
    }
    shell::Call call{std::move(request.cmd), std::move(request.args), line_reply(out, id, done),
                     base::executor_of(runtime)};
    if (!app::invoke_handler(call)) {
        base::json::Writer line = base::json::Writer::object();
        line["id"] = id;
        line["not_found"] = true;
        print_line(out, line);
        std::lock_guard guard(out.lock);
        --out.pending;
        return;
    }
    if (!request.async) {
        std::unique_lock guard(out.lock);
        out.changed.wait(guard, [&] { return *done; });
    }
}

}  // namespace

int main() {
    db::forget_session_environment();  // before any thread starts, as the program does
    std::ios::sync_with_stdio(false);
    base::Runtime runtime(thread_count());
    Output out;

    std::string line;
    for (invoke::Read read; (read = invoke::next_line(std::cin, line)) != invoke::Read::end;) {
        if (read == invoke::Read::too_long) {
            print_error(out, invoke::LineError{nullptr, std::string(invoke::TOO_LONG)});
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        auto request = invoke::read_line(line);
        if (request) {
            run_line(out, runtime, std::move(*request));
        } else {
            print_error(out, request.error());
        }
    }
    {
        std::unique_lock guard(out.lock);
        out.changed.wait(guard, [&] { return out.pending == 0; });
    }
    base::drain(runtime);
    return 0;
}
