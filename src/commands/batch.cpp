#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/store/statements.hpp"
#include "app/store/store.hpp"
#include "user_table.hpp"

#include <base/runtime.hpp>
#include <db/client.hpp>
#include <vrk_service/update.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace app::commands {

namespace {

// The only throttle on the platform: every item, the first included, starts with this pause.
constexpr std::chrono::steady_clock::duration ITEM_PAUSE = std::chrono::milliseconds(200);

constexpr const char* SELECT_UNFED_FAILED = "查询今日未反馈工单失败: ";
constexpr const char* SELECT_OPEN_FAILED = "查询今日未关闭工单失败: ";
constexpr const char* SELECT_PENDING_FAILED = "查询今日未处理工单失败: ";

// What a batch holds for its whole run: copies of the session taken at its start, and its one connection.
struct Batch {
    std::string host;
    std::string cookie;
    std::string table;
    db::Client client;
};

// The common frame: the user before the cookie, then the connection.
base::Task<std::expected<Batch, std::string>> open_batch() {
    std::optional<std::string> user = copy(session_user_slot());
    if (!user) {
        co_return std::unexpected(NOT_LOGGED_IN);
    }
    std::optional<std::string> cookie = copy(session_cookie_slot());
    if (!cookie) {
        co_return std::unexpected(NO_COOKIE);
    }
    auto client = co_await store::connect_database();
    if (!client) {
        co_return std::unexpected(std::move(client.error()));
    }
    auto own = co_await check_own_table(*client, *user);
    if (!own) {
        co_return std::unexpected(std::move(own.error()));
    }
    Batch batch;
    batch.host = load_settings().platform_host;
    batch.cookie = std::move(*cookie);
    batch.table = store::user_workorder_table(*user);
    batch.client = std::move(*client);
    co_return batch;
}

base::Task<> pause() {
    co_await base::sleep(ITEM_PAUSE);
}

// Marks the row once the platform has answered; counted when the statement ran, whatever it changed.
base::Task<bool> mark(Batch& batch, std::string_view statement, std::string id) {
    std::string sql = store::for_table(statement, batch.table);
    db::Params params = {std::move(id)};
    auto marked = co_await db::execute(batch.client, std::move(sql), std::move(params));
    co_return marked.has_value();
}

// One feedback: a transport error passes the item over; any answer, unread, leads to the mark.
base::Task<bool> feed_back(Batch& batch, std::string id, std::string message) {
    std::string host = batch.host;
    std::string cookie = batch.cookie;
    std::string sent_id = id;
    auto sent = co_await vrk_service::confirm_remote_feedback(std::move(host), std::move(cookie),
                                                              std::move(message), std::move(sent_id));
    if (!sent) {
        co_return false;
    }
    co_return co_await mark(batch, store::SQL_MARK_FEEDBACK, std::move(id));
}

base::Task<bool> close(Batch& batch, std::string id) {
    std::string host = batch.host;
    std::string cookie = batch.cookie;
    std::string sent_id = id;
    auto sent =
        co_await vrk_service::close_remote_workorder(std::move(host), std::move(cookie), std::move(sent_id));
    if (!sent) {
        co_return false;
    }
    co_return co_await mark(batch, store::SQL_MARK_CLOSED, std::move(id));
}

// A day command's batch with the rows of its selecting statement, or the command's error text.
struct DayBatch {
    Batch batch;
    std::vector<db::Row> rows;
};

base::Task<std::expected<DayBatch, std::string>> open_day(std::string_view statement, const char* failed) {
    auto batch = co_await open_batch();
    if (!batch) {
        co_return std::unexpected(std::move(batch.error()));
    }
    std::string sql = store::for_table(statement, batch->table);
    auto rows = co_await db::query(batch->client, std::move(sql));
    if (!rows) {
        co_return std::unexpected(failed + rows.error().text);
    }
    co_return DayBatch{std::move(*batch), std::move(*rows)};
}

// A row's id; a row without one cannot be sent or marked and is passed over.
std::optional<std::string> row_code(const db::Row& row) {
    auto code = db::get_text(row, 0);
    return code ? std::optional(std::move(*code)) : std::nullopt;
}

// The handling result to send, or nothing when it is missing or empty.
std::optional<std::string> row_message(const db::Row& row) {
    auto a = db::get_optional_text(row, 1);
    if (!a || !*a || (*a)->empty()) {
        return std::nullopt;
    }
    return std::move(**a);
}

std::string fraction(std::int32_t done, std::size_t total) {
    return std::to_string(done) + "/" + std::to_string(total);
}

std::string fed_back_summary(std::int32_t done, std::size_t total) {
    return "成功反馈 " + fraction(done, total) + " 个工单";
}

std::string closed_summary(std::int32_t done, std::size_t total) {
    return "成功关闭 " + fraction(done, total) + " 个工单";
}

}  // namespace

Result<std::string> feedback_selected_workorders(std::vector<std::string> gdids) {
    auto batch = co_await open_batch();
    if (!batch) {
        co_return std::unexpected(std::move(batch.error()));
    }
    std::int32_t done = 0;
    for (const std::string& gdid : gdids) {
        co_await pause();
        std::string sql = store::for_table(store::SQL_SELECT_ANSWER, batch->table);
        db::Params params = {gdid};
        auto row = co_await db::query_one(batch->client, std::move(sql), std::move(params));
        if (!row) {
            co_return std::unexpected(SELECT_ANSWER_FAILED + row.error().text);
        }
        auto answer = db::get_optional_text(*row, 0);
        if (!answer) {
            co_return std::unexpected(SELECT_ANSWER_FAILED + answer.error().text);
        }
        if (!*answer || (*answer)->empty()) {
            continue;
        }
        std::string id = gdid;
        std::string message = std::move(**answer);
        if (co_await feed_back(*batch, std::move(id), std::move(message))) {
            ++done;
        }
    }
    co_return fed_back_summary(done, gdids.size());
}

Result<std::string> close_selected_workorders(std::vector<std::string> gdids) {
    auto batch = co_await open_batch();
    if (!batch) {
        co_return std::unexpected(std::move(batch.error()));
    }
    std::int32_t done = 0;
    for (const std::string& gdid : gdids) {
        co_await pause();
        std::string id = gdid;
        if (co_await close(*batch, std::move(id))) {
            ++done;
        }
    }
    co_return closed_summary(done, gdids.size());
}

Result<std::string> feedback_today_workorders() {
    auto day = co_await open_day(store::SQL_SELECT_TODAY_UNFED, SELECT_UNFED_FAILED);
    if (!day) {
        co_return std::unexpected(std::move(day.error()));
    }
    std::int32_t done = 0;
    for (const db::Row& row : day->rows) {
        co_await pause();
        std::optional<std::string> code = row_code(row);
        std::optional<std::string> message = row_message(row);
        if (!code || !message) {
            continue;
        }
        if (co_await feed_back(day->batch, std::move(*code), std::move(*message))) {
            ++done;
        }
    }
    co_return fed_back_summary(done, day->rows.size());
}

Result<std::string> close_today_workorders() {
    auto day = co_await open_day(store::SQL_SELECT_TODAY_OPEN, SELECT_OPEN_FAILED);
    if (!day) {
        co_return std::unexpected(std::move(day.error()));
    }
    std::int32_t done = 0;
    for (const db::Row& row : day->rows) {
        co_await pause();
        std::optional<std::string> code = row_code(row);
        if (!code) {
            continue;
        }
        if (co_await close(day->batch, std::move(*code))) {
            ++done;
        }
    }
    co_return closed_summary(done, day->rows.size());
}

Result<std::string> feedback_and_close_today_workorders() {
    auto day = co_await open_day(store::SQL_SELECT_TODAY_PENDING, SELECT_PENDING_FAILED);
    if (!day) {
        co_return std::unexpected(std::move(day.error()));
    }
    std::int32_t fed_back = 0;
    std::int32_t closed = 0;
    for (const db::Row& row : day->rows) {
        co_await pause();
        std::optional<std::string> code = row_code(row);
        if (!code) {
            continue;
        }
        // The close step runs whatever became of the feedback step.
        if (std::optional<std::string> message = row_message(row)) {
            std::string id = *code;
            if (co_await feed_back(day->batch, std::move(id), std::move(*message))) {
                ++fed_back;
            }
        }
        if (co_await close(day->batch, std::move(*code))) {
            ++closed;
        }
    }
    const std::size_t total = day->rows.size();
    co_return "成功反馈 " + fraction(fed_back, total) + " 个, 成功关闭 " + fraction(closed, total) + " 个";
}

}  // namespace app::commands
