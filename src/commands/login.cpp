#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/store/statements.hpp"
#include "app/store/store.hpp"

#include <asio/this_coro.hpp>
#include <base/json.hpp>
#include <net/client.hpp>
#include <net/url.hpp>

#include <algorithm>

namespace app::commands {

namespace {

constexpr std::string_view LOGIN_ACCEPTED = "登录成功";

// Only a value of visible ASCII and tabs is kept as the session cookie.
bool usable_cookie(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == 0x09 || (b >= 0x20 && b <= 0x7E);
    });
}

// The user's table at login: found again under the name the server keeps and checked as the user's own, or
// created with the user's name recorded on it.
Result<LoginResult> open_login_table(std::string username) {
    auto db = co_await store::connect_database();
    if (!db) {
        co_return std::unexpected(std::move(db.error()));
    }
    // The server files a long name cut to 63 bytes; ask for the name it keeps, so the table is found again.
    db::Params name = {store::stored_table_name(username)};
    std::string exists_sql(store::SQL_TABLE_EXISTS);
    auto exists = co_await db::query_one(*db, std::move(exists_sql), std::move(name));
    if (!exists) {
        co_return std::unexpected(TABLE_CHECK_FAILED + exists.error().text);
    }
    auto found = db::get_bool(*exists, 0);
    if (!found) {
        co_return std::unexpected(TABLE_CHECK_FAILED + found.error().text);
    }
    if (*found) {
        // A long name claims a table that records no user yet, so no other name that the server cuts to
        // the same table gets it.
        std::expected<bool, db::Error> foreign;
        if (store::may_share_table_name(username)) {
            foreign = co_await store::claim_table(*db, username);
        } else {
            foreign = co_await store::table_of_another_user(*db, username);
        }
        if (!foreign) {
            co_return std::unexpected(TABLE_CHECK_FAILED + foreign.error().text);
        }
        if (*foreign) {
            std::string text = "创建表时出错: ";
            text += TABLE_OF_ANOTHER_USER;
            co_return std::unexpected(std::move(text));
        }
        co_return LoginResult{true, "用户 " + username + " 登录成功"};
    }
    std::string create_sql = store::create_table_batch(username);
    auto created = co_await db::batch_execute(*db, std::move(create_sql));
    if (!created) {
        co_return std::unexpected("创建表时出错: " + created.error().text);
    }
    co_return LoginResult{true, "用户 " + username + " 的表已创建"};
}

}  // namespace

Result<LoginResult> login(std::string username, std::string password) {
    const Settings settings = load_settings();
    base::Executor executor = co_await asio::this_coro::executor;
    auto client = net::make_client(executor, net::ClientOptions{.cookie_store = true, .cookies = {}});
    if (!client) {
        co_return std::unexpected("API请求失败: " + client.error().text());
    }
    auto address = net::address_on_host(settings.platform_host, "https", "/user/ajax_login");
    if (!address) {
        co_return std::unexpected("API请求失败: " + address.error().text());
    }
    net::Request request = net::form_request(*address, {{"username", username}, {"password", password}});
    auto answer = co_await net::send_head(*client, std::move(request));
    if (!answer) {
        co_return std::unexpected("API请求失败: " + answer.error().text());
    }
    if (answer->status < 200 || answer->status > 299) {
        co_await net::read_body(*answer);
        auto text = net::text_by_charset(*answer);
        co_return std::unexpected("API请求返回错误状态: " +
                                  (text ? *text : std::string("无法读取API错误响应")));
    }

    // The cookie is kept as soon as a success status is seen, whatever the body says.
    if (auto cookie = net::first_header(*answer, "Set-Cookie"); cookie && usable_cookie(*cookie)) {
        replace(session_cookie_slot(), std::string(*cookie));
    }

    co_await net::read_body(*answer);
    auto body = net::body_bytes(*answer);
    if (!body) {
        co_return std::unexpected("解析API响应失败: " + body.error().text());
    }
    auto msg = base::json::read_text_record(*body, "struct ApiLoginResponse", "msg");
    if (!msg) {
        co_return std::unexpected("解析API响应失败: " + net::make_error(net::Stage::decode).text());
    }
    if (*msg != LOGIN_ACCEPTED) {
        co_return LoginResult{false, std::move(*msg)};
    }

    replace(session_user_slot(), username);

    co_return co_await open_login_table(std::move(username));
}

}  // namespace app::commands
