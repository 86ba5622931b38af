// The simulated platform: its state (accounts, cinemas, sessions, work orders), its pages and endpoints,
// the AI stand-in, the generic /_test/* endpoints, and the /_sim/* control endpoint with the request log
// and the fault switches. `handle` is not thread-safe: the caller serialises it.
#pragma once

#include "http_server.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Account {
    std::string username;
    std::string password;
    std::string display_html;  // what the dashboard's span.username holds, as HTML
};

struct Cinema {
    std::string code;
    std::string name;
    std::string id;     // the platform's own id, in the edit and configuration links
    std::string token;  // the work-order form's token on the configuration page
};

struct WorkOrder {
    std::string id;
    std::string cinema;  // code
    std::string type, describe, visit_way;
    std::optional<std::string> contact_way, contact;
    std::string created_at;
    bool fed_back = false;
    std::optional<std::string> feedback;
    bool closed = false;
};

// A switch for one path. With `body` the fault answers instead of the platform; with only `status` the
// platform answers and the status is replaced. `after` > 0 lets that many requests pass untouched first;
// `times` > 0 then limits it to that many requests. With `hold` the platform acts at once but its answer
// waits until the path's gate is released, so a test can act in between at a moment it chooses.
struct Fault {
    std::optional<std::string> method;
    std::optional<int> status;
    std::optional<std::string> reason, ctype, body;
    std::vector<std::string> set_cookie;  // sent before the platform's own Set-Cookie headers
    Headers headers;
    int delay_ms = 0;
    bool reset_before_head = false;
    bool cut_body = false;
    int stall_body_ms = 0;
    bool endless_body = false;
    std::size_t body_size = 0;
    std::size_t head_size = 0;
    bool redirect_to_login = false;
    bool redirect_loop = false;
    bool hold = false;
    int after = 0;
    int times = 0;
};

struct Platform {
    std::string address;
    unsigned short http_port = 80;
    unsigned short https_port = 443;

    std::vector<Account> accounts;
    std::vector<Cinema> cinemas;
    std::string ai_key;
    bool gbk_dashboard = false;
    std::string staff_cookie = "PHPSESSID";  // the name of the staff session cookie
    // "", "no_choices", "status_401", "status_500", "html_body", "trailing_newline", "null_content"
    std::string ai_fault;

    std::map<std::string, std::string> staff_sessions;   // PHPSESSID -> user name, "" before a login
    std::map<std::string, std::string> cinema_sessions;  // cinema_sid -> cinema code
    std::vector<WorkOrder> workorders;
    long long next_id = 0;

    std::map<std::string, Fault> faults;                 // by path
    std::map<std::string, std::shared_ptr<Gate>> gates;  // by path, while closed
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    long long log_seq = 0;
};

Platform make_platform(std::string address, unsigned short http_port, unsigned short https_port,
                       std::string ai_key);

// The demo data of the local run; returns the lines to print (the demo login and cinema codes).
std::vector<std::string> add_demo_data(Platform& p);

// Answers one request received on either port.
Response handle(Platform& p, const Request& req);

}  // namespace sim
