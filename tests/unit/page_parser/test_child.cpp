// A stand-in for the page parser's child program that misbehaves on purpose, chosen by a word in the page:
// "abort" aborts, "spin" spins on the CPU, "sleep" waits for ever, "silent" ends without a word, "exit7"
// ends with the status 7, "environment" answers its environment, a line a variable; any other page is
// answered as found, with the text "echo". It runs no HTML parser, so what it shows is the containment alone.
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

int main() {
    std::string input;
    char buffer[65536];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
        input.append(buffer, static_cast<std::size_t>(n));
    }
    auto has = [&](const char* word) { return input.find(word) != std::string::npos; };
    if (has("abort")) {
        std::abort();
    }
    if (has("spin")) {
        for (;;) {
            asm volatile("" ::: "memory");
        }
    }
    if (has("sleep")) {
        for (;;) {
            ::pause();
        }
    }
    if (has("silent")) {
        return 0;
    }
    if (has("exit7")) {
        return 7;
    }
    if (has("environment")) {
        std::string reply = "F";
        for (char** e = environ; *e; ++e) {
            reply += std::string(*e) + "\n";
        }
        return ::write(STDOUT_FILENO, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) ? 0
                                                                                                        : 1;
    }
    const char reply[] = "Fecho";
    return ::write(STDOUT_FILENO, reply, sizeof reply - 1) == sizeof reply - 1 ? 0 : 1;
}
