// TLS sessions across clients: each call builds its own client, and only the TLS session of a host and port
// carries over to the next call's handshake. The simulator tells per request whether the client offered a
// session and whether the handshake resumed one.
#include <net/client.hpp>
#include <openai/chat.hpp>

#include <base/runtime.hpp>
#include <sim_fixture/simulator.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using Result = std::expected<net::Response, net::HttpError>;

base::Task<> one_call(std::string url, std::promise<Result>* done) {
    auto client = net::make_client(co_await asio::this_coro::executor);
    if (!client) {
        done->set_value(std::unexpected(client.error()));
        co_return;
    }
    done->set_value(co_await net::send(*client, net::get_request(std::move(url))));
}

base::Task<> one_chat(openai::Endpoint endpoint, std::promise<openai::ChatResult>* done) {
    done->set_value(co_await openai::chat_completion(std::move(endpoint), "prompt", "text"));
}

class TlsSessions : public sim_fixture::SimTest {
protected:
    base::Runtime rt{2};

    void SetUp() override {
        sim_fixture::clear_proxy_environment();
        SimTest::SetUp();
    }

    // One call of its own client, as every operation call makes.
    Result fetch(std::string url) {
        std::promise<Result> done;
        auto fut = done.get_future();
        base::spawn(base::executor_of(rt), one_call(std::move(url), &done));
        return fut.get();
    }

    openai::ChatResult chat(openai::Endpoint endpoint) {
        std::promise<openai::ChatResult> done;
        auto fut = done.get_future();
        base::spawn(base::executor_of(rt), one_chat(std::move(endpoint), &done));
        return fut.get();
    }

    // Fetches /_test/echo of the simulator and gives how its connection began.
    sim_fixture::LoggedRequest echo(const sim_fixture::Simulator& s) {
        s.clear_log();
        auto r = fetch(s.https_url("/_test/echo"));
        EXPECT_TRUE(r) << r.error().text();
        auto log = s.log_for("/_test/echo");
        EXPECT_EQ(log.size(), 1u) << s.host;
        return log.empty() ? sim_fixture::LoggedRequest{} : log.front();
    }

    // Trusts the CAs of all these simulators at once.
    void trust(std::initializer_list<const sim_fixture::Simulator*> sims) {
        std::string bundle = sim->state_dir + "/bundle.pem";
        std::ofstream out(bundle);
        for (const auto* s : sims) {
            out << std::ifstream(s->ca_file).rdbuf();
        }
        out.close();
        setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    }
};

TEST_F(TlsSessions, TheSecondCallToAHostAndPortResumes) {
    auto first = echo(*sim);
    EXPECT_FALSE(first.tls_offered);
    EXPECT_FALSE(first.tls_resumed);
    for (int i = 0; i < 2; ++i) {
        auto again = echo(*sim);
        EXPECT_TRUE(again.tls_offered) << i;
        EXPECT_TRUE(again.tls_resumed) << i;
    }
    // Plain http has no session to keep.
    sim->clear_log();
    ASSERT_TRUE(fetch(sim->http_url("/_test/echo")));
    EXPECT_FALSE(sim->log_for("/_test/echo").at(0).tls_offered);
}

TEST_F(TlsSessions, TheAiEndpointsSecondCallResumes) {
    openai::Endpoint endpoint{sim->ai_endpoint_url(), sim->ai_key, "gemini-2.5-flash"};
    for (int i = 0; i < 2; ++i) {
        auto r = chat(endpoint);
        ASSERT_TRUE(r) << r.error().text();
    }
    auto log = sim->log_for("/edge/v1/chat/completions");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].tls_resumed);
    EXPECT_TRUE(log[1].tls_offered);
    EXPECT_TRUE(log[1].tls_resumed);
}

// A session is kept by host name and port: another address, or the same address under another port, is
// never offered it, and gets a full handshake with its own certificate checked.
TEST_F(TlsSessions, AnotherHostOrPortGetsAFullHandshake) {
    auto other_address = sim_fixture::start_simulator();
    ASSERT_TRUE(other_address) << other_address.error();
    sim_fixture::StartOptions same_address;
    same_address.address = sim->address;
    same_address.port = 8443;
    auto other_port = sim_fixture::start_simulator(same_address);
    ASSERT_TRUE(other_port) << other_port.error();
    trust({sim.get(), other_address->get(), other_port->get()});

    echo(*sim);
    ASSERT_TRUE(echo(*sim).tls_resumed);
    for (const auto* other : {other_address->get(), other_port->get()}) {
        auto first = echo(*other);
        EXPECT_FALSE(first.tls_offered) << other->host;
        EXPECT_FALSE(first.tls_resumed) << other->host;
        EXPECT_TRUE(echo(*other).tls_resumed) << other->host;
    }
    // Each kept its own session.
    EXPECT_TRUE(echo(*sim).tls_resumed);
}

// A kept session never stands in for the certificate check: with other trust, or another server with an
// untrusted certificate at the same address and port, the call fails as it would without one.
TEST_F(TlsSessions, AnUntrustedCertificateFailsAfterAResumedSession) {
    auto stranger = sim_fixture::start_simulator();
    ASSERT_TRUE(stranger) << stranger.error();
    const std::string url = sim->https_url("/_test/echo");
    const std::string refused = "error sending request for url (" + url + ")";

    echo(*sim);
    ASSERT_TRUE(echo(*sim).tls_resumed);
    setenv("SSL_CERT_FILE", (*stranger)->ca_file.c_str(), 1);
    auto other_trust = fetch(url);
    ASSERT_FALSE(other_trust);
    EXPECT_EQ(other_trust.error().text(), refused);

    // The simulator's CA where it outlives the simulator.
    std::string kept_ca = (*stranger)->state_dir + "/kept_ca.pem";
    std::ofstream(kept_ca) << std::ifstream(sim->ca_file).rdbuf();
    setenv("SSL_CERT_FILE", kept_ca.c_str(), 1);
    echo(*sim);
    ASSERT_TRUE(echo(*sim).tls_resumed);
    // Another server, with a CA of its own, takes the address and port over.
    std::string address = sim->address;
    sim.reset();
    sim_fixture::StartOptions same;
    same.address = address;
    auto impostor = sim_fixture::start_simulator(same);
    ASSERT_TRUE(impostor) << impostor.error();
    auto replaced = fetch(url);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().text(), refused);
    EXPECT_TRUE((*impostor)->log_for("/_test/echo").empty());
}

}  // namespace
