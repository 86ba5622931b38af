// What a command on the user's table holds for its run, and the steps that the table commands share: the
// copies of the session it takes, the user's table and a connection of the command's own.
#pragma once

#include <base/runtime.hpp>
#include <db/client.hpp>
#include <vrk_service/update.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app::commands {

// Where the command's platform calls go, and the copy of the session cookie they carry.
struct Platform {
    std::string host;
    std::string cookie;
};

struct CommandContext {
    Platform platform;  // empty until the command takes the cookie
    std::string table;  // the quoted name of the user's table
    db::Client client;
};

// The platform host with a copy of the session cookie; "未找到登录Cookie" without one.
std::expected<Platform, std::string> take_platform();

// The user slot ("用户未登录", and no connection is made), then the connection, then the check that the table
// is not another user's (TABLE_OF_ANOTHER_USER, or "查询表是否存在时出错: " and the client's error text). The
// platform is left empty: the command takes the cookie when its own order says so.
base::Task<std::expected<CommandContext, std::string>> open_table_context();

// As open_table_context, with the cookie taken right after the user slot, before the connection: a missing
// login shows before a missing cookie, and either before a failed connection.
base::Task<std::expected<CommandContext, std::string>> open_platform_context();

// The handling result stored for the work order (SQL_SELECT_ANSWER, which must give exactly one row); a NULL
// gives nothing. Fails with "查询反馈信息失败: " and the client's error text.
base::Task<std::expected<std::optional<std::string>, std::string>> read_handling_result(
    CommandContext& context, std::string gdid);

// A handling result worth sending: present and not the empty text.
std::optional<std::string> to_send(std::optional<std::string> handling_result);

// The platform's update actions; whatever the platform answers comes back unread.
base::Task<vrk_service::ActionResult> send_feedback(const Platform& platform, std::string handling_result,
                                                    std::string id);
base::Task<vrk_service::ActionResult> send_close(const Platform& platform, std::string id);

// SQL_MARK_FEEDBACK or SQL_MARK_CLOSED on the context's table; the count of changed rows is not looked at.
base::Task<std::expected<std::uint64_t, db::Error>> mark(CommandContext& context, std::string_view statement,
                                                         std::string id);

}  // namespace app::commands
