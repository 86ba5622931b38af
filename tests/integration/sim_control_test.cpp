// The simulator's generic test endpoints, its control endpoint and its fault switches, by plain HTTP.
#include "sim_fixture/simulator.hpp"

#include <httplib.h>

namespace {

using sim_fixture::SimTest;
using Json = nlohmann::json;

httplib::Client http_client(const sim_fixture::Simulator& s) {
    return httplib::Client(s.address, 80);
}

std::unique_ptr<httplib::SSLClient> https_client(const sim_fixture::Simulator& s) {
    auto cli = std::make_unique<httplib::SSLClient>(s.address, 443);
    cli->set_ca_cert_path(s.ca_file.c_str());
    cli->enable_server_certificate_verification(true);
    return cli;
}

TEST_F(SimTest, EchoAnswersTheRequestOnBothPortsAndTheLogKeepsIt) {
    auto cli = http_client(*sim);
    auto res =
        cli.Post("/_test/echo?a=1&b=%20", httplib::Headers{{"X-First", "1"}}, "body bytes", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto j = Json::parse(res->body);
    EXPECT_EQ(j["method"], "POST");
    EXPECT_EQ(j["path"], "/_test/echo");
    EXPECT_EQ(j["query"], "a=1&b=%20");
    EXPECT_EQ(j["body"], "body bytes");
    EXPECT_TRUE(std::find(j["headers"].begin(), j["headers"].end(), Json::array({"X-First", "1"})) !=
                j["headers"].end());

    auto tls = https_client(*sim);
    auto res2 = tls->Get("/_test/echo");
    ASSERT_TRUE(res2) << httplib::to_string(res2.error());
    EXPECT_EQ(Json::parse(res2->body)["method"], "GET");

    auto log = sim->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].scheme, "http");
    EXPECT_EQ(log[0].port, 80);
    EXPECT_EQ(log[0].body, "body bytes");
    EXPECT_EQ(log[0].header("x-first"), "1");
    EXPECT_EQ(log[1].scheme, "https");
    EXPECT_EQ(log[1].port, 443);
    sim->clear_log();
    EXPECT_TRUE(sim->log().empty());
}

}  // namespace
