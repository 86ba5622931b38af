// Plain HTTP helpers for the simulator's own tests: httplib clients for its two ports, and a raw exchange
// for the tests that look at the exact bytes of an answer.
#pragma once

#include "sim_fixture/simulator.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace sim_test {

inline std::unique_ptr<httplib::Client> http_client(const sim_fixture::Simulator& s) {
    return std::make_unique<httplib::Client>(s.address, 80);
}

inline std::unique_ptr<httplib::SSLClient> https_client(const sim_fixture::Simulator& s) {
    auto cli = std::make_unique<httplib::SSLClient>(s.address, 443);
    cli->set_ca_cert_path(s.ca_file.c_str());
    cli->enable_server_certificate_verification(true);
    return cli;
}

struct RawExchange {
    std::string bytes;   // everything the server sent until it closed
    bool reset = false;  // the connection ended with a reset
};

// Sends `request` as is to port 80 and reads until the server closes the connection.
inline RawExchange raw_http(const sim_fixture::Simulator& s, const std::string& request) {
    RawExchange out;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(80);
    inet_pton(AF_INET, s.address.c_str(), &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        out.reset = true;
        return out;
    }
    (void)!write(fd, request.data(), request.size());
    char buf[4096];
    for (;;) {
        auto n = read(fd, buf, sizeof buf);
        if (n < 0)
            out.reset = true;
        if (n <= 0)
            break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

inline std::string get_request(const sim_fixture::Simulator& s, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + s.address + "\r\nConnection: close\r\n\r\n";
}

}  // namespace sim_test
