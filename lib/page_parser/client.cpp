#include <page_parser/page_parser.hpp>

#include "wire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace page_parser {

namespace {

constexpr std::string_view PROGRAM_NAME = "vrk_page_parser";

// A file descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

std::unexpected<Fault> failed(std::string text) {
    return std::unexpected(Fault{Fault::Kind::parse_failed, "page parse failed: " + text});
}

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(sig);
}

// How the child ended and what it wrote, or why there is no answer.
struct Ending {
    int status = 0;
    bool timed_out = false;
    std::string reply;
};

// Sends `parts` to the child on `fd` and reads its reply until the child closes its end, both within
// `deadline`; on the deadline the child is killed. A child that stops reading (it has ended) is sent
// nothing more.
void talk(int fd, pid_t pid, std::array<std::string_view, 2> parts,
          std::chrono::steady_clock::time_point deadline, Ending& ending) {
    std::size_t part = 0;
    bool writing = true;
    std::array<char, 65536> buffer;
    for (;;) {
        while (writing && part < parts.size() && parts[part].empty()) {
            ++part;
        }
        if (writing && part == parts.size()) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ending.timed_out = true;
            return;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            ::kill(pid, SIGKILL);
            return;
        }
        if (ready <= 0) {
            continue;
        }
        if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::send(fd, parts[part].data(), parts[part].size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                parts[part].remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                writing = false;  // the child has stopped reading: what it says next is all there is
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                ending.reply.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return;
            }
        }
    }
}

// Whether this build runs under a sanitizer, whose shadow memory in the child (built the same way) needs more
// address space than any limit.
constexpr bool SANITIZED =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

bool limit(pid_t pid, __rlimit_resource resource, rlim_t soft, rlim_t hard) {
    rlimit r{soft, hard};
    return ::prlimit(pid, resource, &r, nullptr) == 0;
}

// The child's limits, set before it is sent anything: no core files of pages; past the soft CPU limit
// SIGXCPU ends it, a second later SIGKILL; its address space.
bool limit_child(pid_t pid, const Limits& limits, std::size_t address_space) {
    auto cpu = static_cast<rlim_t>(limits.cpu.count());
    return limit(pid, RLIMIT_CORE, 0, 0) && limit(pid, RLIMIT_CPU, cpu, cpu + 1) &&
           (address_space == 0 || SANITIZED || limit(pid, RLIMIT_AS, address_space, address_space));
}

// The child's environment: its allocator's settings and the sanitizers' run-time options of this one, so that
// no setting (a database address, a key) reaches the process that reads pages.
std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    // A fresh process touches every page of its heap for the first time, and each first touch is a page
    // fault: the heap in transparent huge pages and grown 32 MiB at a time takes a tenth of them, which
    // saves 10-30 % of a large page's parse.
    out.emplace_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432");
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        for (std::string_view prefix :
             {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS=", "ASAN_SYMBOLIZER_PATH="}) {
            if (entry.starts_with(prefix)) {
                out.emplace_back(entry);
            }
        }
    }
    return out;
}

Answer read_reply(std::string_view reply) {
    if (reply.empty()) {
        return failed("no answer");
    }
    std::string_view value = reply.substr(1);
    switch (reply.front()) {
        case wire::FOUND:
            return std::string(value);
        case wire::NOTHING:
            if (value.empty()) {
                return std::nullopt;
            }
            break;
        case wire::BAD_SELECTOR:
            return std::unexpected(Fault{Fault::Kind::bad_selector, std::string(value)});
        default:
            break;
    }
    return failed("unreadable answer");
}

}  // namespace

std::filesystem::path program_path() {
    if (const char* chosen = std::getenv("VRK_PAGE_PARSER"); chosen && *chosen) {
        return chosen;
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path beside = self.parent_path() / PROGRAM_NAME;
        if (std::filesystem::is_regular_file(beside, ec)) {
            return beside;
        }
    }
    return VRK_PAGE_PARSER_BUILD_PATH;
}

Answer ask(std::string_view page, const Question& question) {
    return ask(page, question, program_path(), Limits{});
}

Answer ask(std::string_view page, const Question& question, const std::filesystem::path& program,
           const Limits& limits) {
    std::string head;
    const char ask_letter = static_cast<char>(question.ask);
    wire::put_field(head, std::string_view(&ask_letter, 1));
    wire::put_field(head, question.selector);
    wire::put_field(head, question.label);

    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return failed(std::string("no socket for the parser (") + std::strerror(errno) + ")");
    }
    Fd ours(ends[0]);
    Fd theirs(ends[1]);
    // The child's end becomes its standard input and output; where it is one of them already, dup2 would
    // keep its close-on-exec flag, so it moves up first.
    if (theirs.get() <= STDERR_FILENO) {
        theirs = Fd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (theirs.get() < 0) {
            return failed(std::string("no socket for the parser (") + std::strerror(errno) + ")");
        }
    }

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDOUT_FILENO);
    // The parser's own complaints (an assertion's text) are no lines of this program.
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    // The child starts with every signal at its default and none blocked, whatever this program set.
    SpawnAttributes attributes;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attributes.get(), &all);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::size_t address_space =
        limits.address_space_base == 0 ? 0 : limits.address_space_base + ADDRESS_SPACE_PER_BYTE * page.size();
    std::string program_text = program.string();
    std::array<char*, 2> argv{program_text.data(), nullptr};
    std::vector<std::string> environment = child_environment();
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (int e = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(),
                              envp.data());
        e != 0) {
        return failed("the parser could not be started (" + std::string(std::strerror(e)) + ")");
    }
    theirs.reset();
    // posix_spawn returns once the child has called exec, so the limits hold for the program itself.
    if (!limit_child(pid, limits, address_space)) {
        int e = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failed("the parser's limits could not be set (" + std::string(std::strerror(e)) + ")");
    }

    Ending ending;
    talk(ours.get(), pid, {std::string_view(head), page}, start + limits.wall, ending);
    ours.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ending.timed_out) {
        return failed("stopped after " + std::to_string(limits.wall.count()) + " s");
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig == SIGXCPU) {
            return failed("CPU time limit of " + std::to_string(limits.cpu.count()) + " s passed");
        }
        return failed("ended by " + signal_name(sig));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == wire::EXIT_OUT_OF_MEMORY) {
        return failed("memory limit of " + std::to_string(address_space >> 20) + " MiB passed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return failed("no answer (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    }
    return read_reply(ending.reply);
}

}  // namespace page_parser
