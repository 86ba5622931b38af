// Raising a work order for a cinema on the platform, walking its pages as a staff member would: the
// cinema admin page, the edit page, the configuration page with the form token, the form page and the
// creation post; then the AI service reads the new work order's id off the cinema's work-order list.
//
// A call holds its own cookie store, client and pages and releases them when it returns; nothing is
// kept between calls. Progress lines go to standard output; none carries a cookie or the AI key.
#pragma once

#include <base/runtime.hpp>
#include <net/error.hpp>
#include <openai/chat.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vrk_service {

// The system prompt of the AI step.
inline constexpr std::string_view NEWEST_WORKORDER_PROMPT =
    "找到最新的一个工单所对应的详情按钮的url地址中id的值，只要告诉我对应的值就可以，不要说其他任何内容";

struct TicketSettings {
    std::string platform_host;
    openai::Endpoint ai;
};

// A call that ended before it had an id, with the text that tells why: a page lacking the link or token
// looked for ("没有找到编辑链接"), a failed search ("查找token时出错: ..."), the platform's whole answer
// when it refused the creation form, or "No response from AI.".
struct EarlyEnd {
    std::string text;
};

// The HTTP-client error of the step that failed, or an early end.
using TicketError = std::variant<net::HttpError, EarlyEnd>;

// The text a caller shows: the HTTP-client error's own text, or the early end's.
std::string ticket_error_text(const TicketError& e);

// The new work order's id exactly as the AI service gave it. An optional contact that is present counts
// even when empty; `wx` wins over `mobile`. Once the platform has accepted the form the work order exists,
// even if a later step fails.
base::Task<std::expected<std::string, TicketError>> create_ticket(TicketSettings settings, std::string cookie,
                                                                  std::string n2n, std::string question,
                                                                  std::optional<std::string> wx,
                                                                  std::optional<std::string> mobile);

}  // namespace vrk_service
