// The simulator's test CA and its server certificate, kept in the state folder and reused when present.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sim {

struct CertFiles {
    std::filesystem::path ca;    // DIR/ca.pem: what clients trust through SSL_CERT_FILE
    std::filesystem::path cert;  // the server certificate for the address and localhost
    std::filesystem::path key;
};

// Creates DIR/ca.pem (and its key) unless both exist, then a server certificate with the IP SAN `address`
// and the DNS SAN localhost, signed by that CA, unless a matching one exists.
std::expected<CertFiles, std::string> ensure_certificates(const std::filesystem::path& dir,
                                                          const std::string& address);

}  // namespace sim
