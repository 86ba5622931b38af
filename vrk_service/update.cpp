/*
 * Both update actions build their form and hand it to post_update, which builds a fresh https
 * client from the host and cookie, posts the form to update_address and returns the answer's text.
 * Nothing is shared between calls.
 */
#include <vrk_service/frame.hpp>
#include <vrk_service/update.hpp>

#include <net/url.hpp>

#include <asio/this_coro.hpp>

namespace vrk_service {

namespace {

// Build the call's client, post the form, read the answer; the client goes with the call.
base::Task<ActionResult> post_update(std::string platform_host, std::string cookie, net::FormPairs form) {
    base::Executor executor = co_await asio::this_coro::executor;
    // The client is built before the address is checked, so a call whose client cannot be built
    // returns that error without ever reaching update_address.
    auto client = build_platform_client(executor, platform_host, cookie, Scheme::https);
    if (!client) {
        co_return std::unexpected(client.error());
    }
    auto address = update_address(platform_host);
    if (!address) {
        co_return std::unexpected(address.error());
    }
    net::Request request = net::form_request(*address, form);
    auto answer = co_await net::send(*client, std::move(request));
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    // The platform's verdict is left to the caller; a refusal comes back as a successful result.
    co_return read_answer_text(*answer);
}

}  // namespace

std::expected<std::string, net::HttpError> update_address(std::string_view platform_host) {
    return net::address_on_host(platform_host, "https", UPDATE_PATH);
}

net::FormPairs close_form(std::string id) {
    net::FormPairs form;
    form.emplace_back("id", std::move(id));
    form.emplace_back("act", "close_workorder");
    return form;
}

net::FormPairs feedback_form(std::string message, std::string id) {
    net::FormPairs form;
    form.emplace_back("message", std::move(message));
    // The empty file field is still sent as a pair with an empty value, as the creation form in
    // ticket.cpp does.
    form.emplace_back("input_file[]", "");
    form.emplace_back("id", std::move(id));
    form.emplace_back("act", "confirm_feedback");
    return form;
}

base::Task<ActionResult> close_remote_workorder(std::string platform_host, std::string cookie,
                                                std::string id) {
    net::FormPairs form = close_form(std::move(id));
    co_return co_await post_update(std::move(platform_host), std::move(cookie), std::move(form));
}

base::Task<ActionResult> confirm_remote_feedback(std::string platform_host, std::string cookie,
                                                 std::string message, std::string id) {
    net::FormPairs form = feedback_form(std::move(message), std::move(id));
    co_return co_await post_update(std::move(platform_host), std::move(cookie), std::move(form));
}

}  // namespace vrk_service
