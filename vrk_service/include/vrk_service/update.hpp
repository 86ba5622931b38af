// The two work-order update actions: one form posted over https to the platform's update endpoint with the
// login's cookies. Whatever the platform answers (any status, any content) is the result, unread; only a
// transport failure is an error. One request per call, no retry, no log line.
#pragma once

#include <base/runtime.hpp>
#include <net/client.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace vrk_service {

inline constexpr std::string_view UPDATE_PATH = "/admin/workorder/ajax_update";

// "https://" + host + UPDATE_PATH; "builder error" when the setting is not a host with an optional port.
std::expected<std::string, net::HttpError> update_address(std::string_view platform_host);

// id, act=close_workorder
net::FormPairs close_form(std::string id);
// message, input_file[] (empty), id, act=confirm_feedback
net::FormPairs feedback_form(std::string message, std::string id);

using ActionResult = std::expected<std::string, net::HttpError>;

// Values go out unchanged: no trimming, no check for empty texts. The feedback's `message` is the handling
// result that the staff member wrote for the work order.
base::Task<ActionResult> close_remote_workorder(std::string platform_host, std::string cookie,
                                                std::string id);
base::Task<ActionResult> confirm_remote_feedback(std::string platform_host, std::string cookie,
                                                 std::string message, std::string id);

}  // namespace vrk_service
