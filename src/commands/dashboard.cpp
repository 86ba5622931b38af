#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"

#include <asio/this_coro.hpp>
#include <base/cpu_pool.hpp>
#include <net/client.hpp>
#include <net/status.hpp>
#include <net/url.hpp>
#include <page_parser/page_parser.hpp>

namespace app::commands {

namespace {

constexpr std::string_view USERNAME_SELECTOR = "span.username";

}  // namespace

Result<std::string> get_dashboard_username() {
    std::optional<std::string> cookie = copy(session_cookie_slot());
    if (!cookie) {
        co_return std::unexpected(NO_COOKIE);
    }
    const Settings settings = load_settings();
    base::Executor executor = co_await asio::this_coro::executor;
    // No cookie store: the stored cookie string goes out whole as the request's own Cookie header, which
    // the client keeps only on redirects to the same host and port.
    net::ClientOptions options;
    auto client = net::make_client(executor, std::move(options));
    if (!client) {
        co_return std::unexpected("请求失败: " + client.error().text());
    }
    auto address = net::address_on_host(settings.platform_host, "http", "/admin/dashboard");
    if (!address) {
        co_return std::unexpected("请求失败: " + address.error().text());
    }
    net::Request request = net::get_request(*address);
    net::add_header(request, "Cookie", *cookie);
    auto answer = co_await net::send_head(*client, std::move(request));
    if (!answer) {
        co_return std::unexpected("请求失败: " + answer.error().text());
    }
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected("请求失败，状态码: " + net::standard_status_text(answer->status));
    }
    co_await net::read_body(*answer);
    auto text = net::text_by_charset(*answer);
    if (!text) {
        co_return std::unexpected("读取响应失败: " + text.error().text());
    }
    // The page is parsed by the child program, which the CPU pool waits for, off the I/O workers. A parse
    // that fails (the parser aborted, was killed or passed a limit) is this step's failure to read the
    // answer.
    auto read_name = [&page_text = *text]() -> std::expected<std::string, std::string> {
        page_parser::Answer name = page_parser::ask(
            page_text,
            page_parser::Question{page_parser::Ask::inner_html, std::string(USERNAME_SELECTOR), ""});
        if (!name) {
            if (name.error().kind == page_parser::Fault::Kind::bad_selector) {
                return std::unexpected("无效的选择器");
            }
            return std::unexpected("读取响应失败: " + name.error().text);
        }
        if (!*name) {
            return std::unexpected("未找到指定的元素");
        }
        return std::move(**name);
    };
    co_return co_await base::on_cpu_pool(std::move(read_name));
}

}  // namespace app::commands
