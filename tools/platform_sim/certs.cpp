/*
 * Keeps a test certificate authority and one server certificate per address in a directory,
 * creating them with OpenSSL when needed. ensure_certificates loads the CA pair from ca.pem and
 * ca.key, or makes and saves a self-signed one. It reuses the stored server pair for the address
 * only if the CA was not just made and the pair's signature verifies with the CA key. Otherwise it
 * makes a new server pair signed by the CA and saves it. OpenSSL objects live in unique_ptrs with
 * one deleter overload per type, so every early return frees what was made.
 */
#include "certs.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>

namespace sim {

namespace {

namespace fs = std::filesystem;

struct Deleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

struct Pair {
    Cert cert;
    Key key;
};

std::unique_ptr<BIO, Deleter> open_file(const fs::path& p, const char* mode) {
    return std::unique_ptr<BIO, Deleter>(BIO_new_file(p.c_str(), mode));
}

// Both files must exist, open and parse as PEM. Any failure gives nullopt, which the caller takes
// as the cue to create new files.
std::optional<Pair> load(const fs::path& cert_file, const fs::path& key_file) {
    if (!fs::exists(cert_file) || !fs::exists(key_file))
        return std::nullopt;
    auto cb = open_file(cert_file, "r");
    auto kb = open_file(key_file, "r");
    if (!cb || !kb)
        return std::nullopt;
    Pair p{Cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr)),
           Key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr))};
    if (!p.cert || !p.key)
        return std::nullopt;
    return p;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is put in the context because the authority key identifier extension is taken
    // from the signer's certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A P-256 certificate for `cn`, signed by `issuer` (itself when null).
std::optional<Pair> make(const std::string& cn, const Pair* issuer, bool is_ca, const std::string& san) {
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert)
        return std::nullopt;
    X509_set_version(cert.get(), 2);
    std::unique_ptr<BIGNUM, Deleter> serial(BN_new());
    // A random serial of at most 63 bits, so certificates made here are unlikely to share one.
    BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
    // Valid from one day before now, so a clock slightly behind still accepts it, until 3650 days
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vrk_tools tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its issuer name equals its subject and both
    // key identifiers come from its own key.
    X509* signer = issuer ? issuer->cert.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash") &&
              add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // A CA may sign certificates and CRLs. A server certificate may not; it is limited to server
    // authentication and carries san as its alternative names.
    if (is_ca) {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             add_ext(cert.get(), signer, NID_subject_alt_name, san.c_str());
    }
    // Signed with the issuer's private key, or with the new key when self-signed. A failed
    // extension skips signing and gives nullopt.
    EVP_PKEY* signing_key = issuer ? issuer->key.get() : key.get();
    if (!ok || X509_sign(cert.get(), signing_key, EVP_sha256()) == 0)
        return std::nullopt;
    return Pair{std::move(cert), std::move(key)};
}

// The key is written first and narrowed to owner read and write. A failure to change the
// permissions is absorbed by ec, while a failed write returns false before the certificate is
// written.
bool save(const Pair& p, const fs::path& cert_file, const fs::path& key_file) {
    auto kb = open_file(key_file, "w");
    if (!kb || PEM_write_bio_PrivateKey(kb.get(), p.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return false;
    }
    std::error_code ec;
    fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write, ec);
    auto cb = open_file(cert_file, "w");
    return cb && PEM_write_bio_X509(cb.get(), p.cert.get()) == 1;
}

}  // namespace

std::expected<CertFiles, std::string> ensure_certificates(const fs::path& dir, const std::string& address) {
    CertFiles files{dir / "ca.pem", dir / ("server-" + address + ".pem"),
                    dir / ("server-" + address + ".key")};
    const fs::path ca_key = dir / "ca.key";

    // A missing or unreadable CA pair is replaced by a new one.
    auto ca = load(files.ca, ca_key);
    bool new_ca = false;
    if (!ca) {
        ca = make("vrk_tools test CA", nullptr, true, "");
        if (!ca || !save(*ca, files.ca, ca_key))
            return std::unexpected("cannot create the test CA in " + dir.string());
        new_ca = true;
    }
    // A new CA makes any stored server certificate useless, so none is loaded.
    auto server = new_ca ? std::nullopt : load(files.cert, files.key);
    // Verifying with the CA key checks that the stored server certificate was signed by this CA;
    // only then are the files reused unchanged.
    if (server && X509_verify(server->cert.get(), ca->key.get()) == 1)
        return files;

    // The address is used both as the common name and in the IP: alternative name, so it must be
    // an IP literal for that extension to be built; localhost is added as a DNS name.
    server = make(address, &*ca, false, "IP:" + address + ",DNS:localhost");
    if (!server || !save(*server, files.cert, files.key)) {
        return std::unexpected("cannot create the server certificate in " + dir.string());
    }
    return files;
}

}  // namespace sim
