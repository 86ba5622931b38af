// Internal to the simulator: the answer builders and the platform's routes, shared by the control side.
#pragma once

#include "platform.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace sim {

std::string base_url(const Platform& p, std::string_view scheme);
Response html_response(int status, std::string body);
Response json_response(int status, const nlohmann::ordered_json& body);
Response redirect(int status, std::string location);
Response not_found();
Response login_redirect(const Platform& p);

std::optional<Response> platform_route(Platform& p, const Request& req);

}  // namespace sim
