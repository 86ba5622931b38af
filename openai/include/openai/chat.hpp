// Chat completions over the OpenAI protocol: one system and one user message out, the first choice's
// content back. Every call builds its own client without a cookie store; nothing outlives a call.
//
// The endpoint's address, key and model are the caller's: this library reads no settings. The key goes
// out only in the Authorization header and never into an error text.
#pragma once

#include <base/runtime.hpp>
#include <net/error.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace openai {

// The text that stands for an answer that offers no choice.
inline constexpr std::string_view NO_RESPONSE = "No response from AI.";

struct Endpoint {
    std::string url;  // the full address of /edge/v1/chat/completions
    std::string api_key;
    std::string model;
};

// The content of the first choice exactly as received, or nothing when `choices` is empty.
using ChatResult = std::expected<std::optional<std::string>, net::HttpError>;

// The request body: compact JSON, `model` before `messages`, a "system" then a "user" message, each
// `role` before `content`; text beyond ASCII written as UTF-8.
std::string chat_request_json(std::string_view model, std::string_view system_prompt,
                              std::string_view user_content);

// Reads an answer body strictly as ChatCompletionResponse { choices: [Choice { message: ResponseMessage
// { role, content } }] }: every element of `choices` must be readable, only the first is used. The
// error describes the first fault.
std::expected<std::optional<std::string>, std::string> read_chat_response(std::string_view body);

// POSTs the request with the bearer key. Fails with the client's error for building, sending or
// following, an error status 400 to 599 ("HTTP status client error (401 Unauthorized) for url (...)",
// the body not read), a body that breaks, or "error decoding response body" for an unreadable answer.
base::Task<ChatResult> chat_completion(Endpoint endpoint, std::string system_prompt,
                                       std::string user_content);

}  // namespace openai
