// The CPU time this process spends per platform request (user + system, getrusage), over 600 requests in
// a row against the simulator over https on loopback, each on a client of its own as every operation call
// makes one:
//   ours:       vrk_service::close_remote_workorder (net::Client on the run time, 2 worker threads);
//   references: the same POST with a blocking libcurl easy handle per request, once with a full TLS
//               handshake each (no session kept) and once with the TLS sessions in a curl share.
// The simulator runs in a process of its own, so its time is not counted.
// Then the cookie store alone: the CPU time per Set-Cookie of 60 000 distinct cookies stored in one store
// against 6 000 (the best of five runs each), which a store that stays linear keeps about equal.
//
//   net_bench [requests [ours]]    (default 600; "ours" leaves the references out, for a profiler)
#include <pg_fixture/await.hpp>
#include <sim_fixture/simulator.hpp>
#include <vrk_service/update.hpp>

#include <net/client.hpp>
#include <net/cookies.hpp>

#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

double cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

struct Figure {
    double cpu_us = 0;   // per request
    double wall_ms = 0;  // per request
    int failures = 0;
};

template <class Each>
Figure measure(int requests, Each each) {
    auto wall = std::chrono::steady_clock::now();
    double cpu = cpu_us();
    Figure f;
    for (int i = 0; i < requests; ++i) {
        f.failures += each(i) ? 0 : 1;
    }
    f.cpu_us = (cpu_us() - cpu) / requests;
    f.wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count() / requests;
    return f;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct Share {
    std::mutex lock;
    CURLSH* handle = curl_share_init();
    Share() {
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(
            handle, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data, curl_lock_access, void* s) { static_cast<Share*>(s)->lock.lock(); });
        curl_share_setopt(
            handle, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data, void* s) { static_cast<Share*>(s)->lock.unlock(); });
    }
    ~Share() { curl_share_cleanup(handle); }
};

size_t keep_cookie(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    if (line.starts_with("Set-Cookie: ")) {
        *static_cast<std::string*>(out) = line.substr(12, line.find(';') - 12);
    }
    return size * count;
}

// The staff session cookie of a login over http.
std::string log_in(const std::string& url) {
    std::string cookie;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "username=staff01&password=pw-staff01");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keep_cookie);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &cookie);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return cookie;
}

bool curl_post(const std::string& url, const std::string& body, const std::string& cookie, CURLSH* share) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    if (share) {
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
    }
    long status = 0;
    bool ok = curl_easy_perform(easy) == CURLE_OK &&
              curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(easy);
    return ok;
}

// CPU microseconds per Set-Cookie of `n` distinct cookies stored in one store, the best of five runs.
double cookie_store_us(int n) {
    std::vector<std::string> set_cookies;
    for (int i = 0; i < n; ++i) {
        set_cookies.push_back("c" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/");
    }
    const net::CookieUrl from = net::cookie_url("http://h.test/");
    const net::CookieTime now = net::cookie_now();
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        double start = cpu_us();
        net::CookieJar jar;
        for (const auto& s : set_cookies) {
            net::store_set_cookie(jar, s, from, now);
        }
        std::string header = net::cookie_header(jar, from, now);
        double each = (cpu_us() - start) / n;
        best = run == 0 || each < best ? each : best;
        if (header.empty()) {
            return -1;
        }
    }
    return best;
}

void print(const char* what, const Figure& f) {
    std::printf("%s: %.1f us CPU per request, %.3f ms wall, %d failures\n", what, f.cpu_us, f.wall_ms,
                f.failures);
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 600;
    sim_fixture::clear_proxy_environment();
    auto sim = sim_fixture::start_with_staff_account();
    if (!sim) {
        return 1;
    }
    const std::string host = sim->address;
    const std::string url = sim->https_url(std::string(vrk_service::UPDATE_PATH));
    const std::string cookie = log_in(sim->http_url("/user/ajax_login"));
    if (cookie.empty()) {
        std::fprintf(stderr, "no session cookie from the login\n");
        return 1;
    }

    Figure ours;
    {
        base::Runtime rt(2);
        auto one = [&](int i) {
            auto task = vrk_service::close_remote_workorder(host, cookie, "R" + std::to_string(i));
            return pg_fixture::await_on(rt, std::move(task)).has_value();
        };
        one(-1);  // the run time's threads and the first session, as in a running program
        sim->clear_log();
        ours = measure(requests, one);
    }
    int resumed_ours = 0;
    for (const auto& r : sim->log()) {
        resumed_ours += r.tls_resumed ? 1 : 0;
    }
    if (argc > 2 && std::string(argv[2]) == "ours") {
        print("ours (close_remote_workorder)", ours);
        return ours.failures ? 1 : 0;
    }
    auto body = [](int i) { return "id=R" + std::to_string(i) + "&act=close_workorder"; };
    Figure full = measure(requests, [&](int i) { return curl_post(url, body(i), cookie, nullptr); });
    Share share;
    curl_post(url, body(-1), cookie, share.handle);
    Figure resumed = measure(requests, [&](int i) { return curl_post(url, body(i), cookie, share.handle); });

    std::printf("%d platform requests over https, a client each\n", requests);
    print("ours (close_remote_workorder)", ours);
    std::printf("ours: %d of %d handshakes resumed\n", resumed_ours, requests);
    print("libcurl easy, full handshake each", full);
    print("libcurl easy, shared TLS sessions", resumed);
    std::printf("cookie store, 60000 distinct Set-Cookie: %.3f us CPU each\n", cookie_store_us(60'000));
    std::printf("cookie store, 6000 distinct Set-Cookie: %.3f us CPU each\n", cookie_store_us(6'000));
    return ours.failures + full.failures + resumed.failures ? 1 : 0;
}
