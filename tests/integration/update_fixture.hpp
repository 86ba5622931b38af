// Feedback and close commands through the router against PostgreSQL and the simulator. Every test ends by
// checking that no row is marked whose action the simulator did not receive.
#pragma once

#include "sim_test_http.hpp"

#include <app/session.hpp>
#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

inline constexpr const char* UPDATE_PATH = "/admin/workorder/ajax_update";

// One update request as the platform received it.
struct Action {
    std::string act;
    std::string id;
    std::optional<std::string> message;
};

inline std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline Action parse_action(std::string_view body) {
    Action a;
    while (!body.empty()) {
        std::size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        std::size_t eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
        if (key == "act") {
            a.act = value;
        } else if (key == "id") {
            a.id = value;
        } else if (key == "message") {
            a.message = value;
        }
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return a;
}

class UpdateTest : public app_fixture::AppTest {
protected:
    void TearDown() override {
        if (pg && pg->running()) {
            check_marks_were_sent();
        }
        AppTest::TearDown();
    }

    // Waits until the platform has received `n` update requests.
    void wait_for_updates(std::size_t n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sim->log_for(UPDATE_PATH).size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(sim->log_for(UPDATE_PATH).size(), n);
    }
    // The update requests the platform received since the last forget_sent(), oldest first.
    std::vector<Action> actions() const {
        std::vector<Action> out;
        for (const auto& r : sim->log_for(UPDATE_PATH)) {
            out.push_back(parse_action(r.body));
        }
        return out;
    }
    // Empties the simulator's log; the final check still sees what it held.
    void forget_sent() {
        for (auto& a : actions()) {
            history.push_back(std::move(a));
        }
        sim->clear_log();
    }
    // "close_workorder A", "confirm_feedback B: message".
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& a : actions()) {
            out.push_back(a.act + " " + a.id + (a.message ? ": " + *a.message : ""));
        }
        return out;
    }

    void insert(const std::string& code, const std::string& a = "已处理") {
        shell::CallResult r =
            call("insert_workorder", {{"code", code}, {"n2n", CINEMA_A}, {"q", "问题"}, {"a", a}});
        ASSERT_TRUE(r.ok) << r.text;
    }
    // A row written straight into the table: flags and `a` (NULL for nothing) as given, of today or not.
    void insert_row(const std::string& code, std::optional<std::string> a, int fed, int closed,
                    bool today = true) {
        std::string sql = "INSERT INTO staff01 (code, time, n2n, q, a, isfeedback, isclose) VALUES (" +
                          quote(code) + ", now() AT TIME ZONE 'Asia/Shanghai'" +
                          (today ? "" : " - interval '2 days'") + ", 'c', 'q', " + (a ? quote(*a) : "NULL") +
                          ", " + std::to_string(fed) + ", " + std::to_string(closed) + ")";
        pg->superuser_query(sql);
        if (fed) {
            premarked_feedback.insert(code);
        }
        if (closed) {
            premarked_close.insert(code);
        }
    }
    static std::string quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            out += c == '\'' ? std::string("''") : std::string(1, c);
        }
        return out + "'";
    }

    // "isfeedback isclose" of each row of that code, in insertion order.
    std::vector<std::string> flags(const std::string& code) {
        std::vector<std::string> out;
        for (const auto& row : pg->superuser_query(
                 "SELECT isfeedback, isclose FROM staff01 WHERE code = " + quote(code) + " ORDER BY id")) {
            out.push_back(*row.at(0) + " " + *row.at(1));
        }
        return out;
    }

    // Makes every UPDATE of the table fail with the server's error, as a refusing server would.
    void refuse_updates() {
        pg->superuser_query(
            "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN RAISE EXCEPTION 'updates refused'; END$$; "
            "CREATE TRIGGER refuse BEFORE UPDATE ON staff01 FOR EACH ROW EXECUTE FUNCTION refuse()");
    }

    // A work order created on the platform for cinema A, as a cinema would; its platform id.
    std::string platform_order(const std::string& describe = "投影仪故障") {
        std::string token;
        nlohmann::json config = sim->configure(nlohmann::json::object());
        for (const auto& c : config["cinemas"]) {
            if (c["code"] == CINEMA_A) {
                token = c["token"];
            }
        }
        auto cli = sim_test::https_client(*sim);
        auto form = cli->Get("/cinema/workorder?token=" + token);
        EXPECT_TRUE(form && form->status == 200);
        std::string cookie = form ? form->get_header_value("Set-Cookie") : "";
        cookie = cookie.substr(0, cookie.find(';'));
        httplib::Headers headers = {{"Cookie", cookie}};
        auto created =
            cli->Post("/cinema/workorder/ajax_create", headers,
                      "type=1&describe=" + describe + "&visit_way=1", "application/x-www-form-urlencoded");
        EXPECT_TRUE(created && created->body.find("提交成功") != std::string::npos)
            << (created ? created->body : httplib::to_string(created.error())) << " cookie " << cookie;
        nlohmann::json orders = sim->state()["workorders"];
        return orders.empty() ? "" : orders.back()["id"].get<std::string>();
    }
    nlohmann::json platform_state(const std::string& id) {
        nlohmann::json state = sim->state();
        for (const auto& w : state["workorders"]) {
            if (w["id"] == id) {
                return w;
            }
        }
        return nullptr;
    }

    // Rows the test marked itself, before any command ran.
    std::set<std::string> premarked_feedback;
    std::set<std::string> premarked_close;

private:
    std::vector<Action> history;

    void check_marks_were_sent() {
        std::vector<pg_fixture::TextRow> rows;
        try {
            rows = pg->superuser_query(
                "SELECT code, isfeedback, isclose FROM staff01 WHERE isfeedback <> 0 OR isclose <> 0");
        } catch (const std::exception&) {
            return;  // no table in this test
        }
        std::set<std::string> fed, closed;
        std::vector<Action> all = history;
        for (auto& a : actions()) {
            all.push_back(std::move(a));
        }
        for (const auto& a : all) {
            (a.act == "confirm_feedback" ? fed : closed).insert(a.id);
        }
        for (const auto& row : rows) {
            std::string code = row.at(0).value_or("");
            if (row.at(1) == "1" && !premarked_feedback.contains(code)) {
                EXPECT_TRUE(fed.contains(code)) << "marked fed back without a request: " << code;
            }
            if (row.at(2) == "1" && !premarked_close.contains(code)) {
                EXPECT_TRUE(closed.contains(code)) << "marked closed without a request: " << code;
            }
        }
    }
};

}  // namespace update_test
