/*
 * Builds the chat-completion request body, reads the answer strictly, and runs one request over a
 * fresh client. chat_completion ties these together in order: JSON body, POST with the bearer key,
 * status check, body read, then read_chat_response. The reader nests a choice reader inside a
 * message reader and checks every choice, even though only the first content is kept.
 */
#include <openai/chat.hpp>

#include <base/json.hpp>
#include <net/client.hpp>

#include <asio/this_coro.hpp>

namespace openai {

namespace {

base::json::Writer message(std::string_view role, std::string_view content) {
    base::json::Writer m = base::json::Writer::object();
    m["role"] = role;
    m["content"] = content;
    return m;
}

// ResponseMessage { role, content }: both must be strings, only the content is kept.
std::expected<std::string, std::string> read_message(const base::json::Value& v) {
    // The fields come back in the order their names are listed, so index 0 is role and index 1 is
    // content.
    auto fields = base::json::record_fields(v, "struct ResponseMessage", {"role", "content"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // The role is only checked to be a string; its value is discarded.
    if (auto role = base::json::string_field(*(*fields)[0], "role"); !role) {
        return std::unexpected(role.error());
    }
    return base::json::string_field(*(*fields)[1], "content");
}

// Choice { message }
std::expected<std::string, std::string> read_choice(const base::json::Value& v) {
    auto fields = base::json::record_fields(v, "struct Choice", {"message"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    return read_message(*(*fields)[0]);
}

}  // namespace

std::string chat_request_json(std::string_view model, std::string_view system_prompt,
                              std::string_view user_content) {
    base::json::Writer request = base::json::Writer::object();
    request["model"] = model;
    request["messages"] = base::json::Writer::array();
    request["messages"].push_back(message("system", system_prompt));
    request["messages"].push_back(message("user", user_content));
    return base::json::dump(request);
}

std::expected<std::optional<std::string>, std::string> read_chat_response(std::string_view body) {
    auto value = base::json::parse_strict(body);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto fields = base::json::record_fields(*value, "struct ChatCompletionResponse", {"choices"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    const base::json::Value& choices = *(*fields)[0];
    // Any kind other than an array is refused, naming the kind it got.
    if (choices.kind != base::json::Kind::array) {
        return std::unexpected("invalid type for field `choices`: " +
                               std::string(base::json::kind_name(choices.kind)) + ", expected a sequence");
    }
    std::optional<std::string> first;
    // Each choice is read even after the first, so a malformed later choice fails the whole
    // answer. An empty array returns nullopt.
    for (const base::json::Value& choice : choices.items) {
        auto content = read_choice(choice);
        if (!content) {
            return std::unexpected(content.error());
        }
        if (!first) {
            first = std::move(*content);
        }
    }
    return first;
}

base::Task<ChatResult> chat_completion(Endpoint endpoint, std::string system_prompt,
                                       std::string user_content) {
    base::Executor executor = co_await asio::this_coro::executor;
    net::ClientOptions options;  // no cookie store: no platform cookie reaches the AI service
    auto client = net::make_client(executor, std::move(options));
    if (!client) {
        co_return std::unexpected(client.error());
    }
    std::string body = chat_request_json(endpoint.model, system_prompt, user_content);
    net::Request request = net::json_request(endpoint.url, std::move(body));
    net::add_bearer(request, endpoint.api_key);
    // Only the head is awaited first, so an error status returns before any body is read.
    auto answer = co_await net::send_head(*client, std::move(request));
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    // Only statuses 400 to 599 fail here; any other status goes on to the body read.
    if (answer->status >= 400 && answer->status <= 599) {
        co_return std::unexpected(net::status_error(*answer));
    }
    co_await net::read_body(*answer);
    auto bytes = net::body_bytes(*answer);
    if (!bytes) {
        co_return std::unexpected(bytes.error());
    }
    auto content = read_chat_response(*bytes);
    if (!content) {
        // The reader's detailed text is dropped; the caller sees only a decode-stage error.
        co_return std::unexpected(net::make_error(net::Stage::decode));
    }
    co_return std::move(*content);
}

}  // namespace openai
