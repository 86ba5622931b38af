#include "app/commands.hpp"
#include "app/store/statements.hpp"
#include "context.hpp"

#include <base/runtime.hpp>
#include <db/client.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace app::commands {

namespace {

// The only throttle on the platform: every item, the first included, starts with this pause.
constexpr std::chrono::steady_clock::duration ITEM_PAUSE = std::chrono::milliseconds(200);

constexpr const char* SELECT_UNFED_FAILED = "查询今日未反馈工单失败: ";
constexpr const char* SELECT_OPEN_FAILED = "查询今日未关闭工单失败: ";
constexpr const char* SELECT_PENDING_FAILED = "查询今日未处理工单失败: ";

base::Task<> pause() {
    co_await base::sleep(ITEM_PAUSE);
}

// One feedback, counted once the platform has answered (anything, unread) and the mark has run, whatever it
// changed. A transport error or a failed mark passes the item over.
base::Task<bool> feed_back(CommandContext& context, std::string id, std::string handling_result) {
    std::string sent_id = id;
    auto sent = co_await send_feedback(context.platform, std::move(handling_result), std::move(sent_id));
    if (!sent) {
        co_return false;
    }
    auto marked = co_await mark(context, store::SQL_MARK_FEEDBACK, std::move(id));
    co_return marked.has_value();
}

// One close, counted as a feedback is.
base::Task<bool> close(CommandContext& context, std::string id) {
    std::string sent_id = id;
    auto sent = co_await send_close(context.platform, std::move(sent_id));
    if (!sent) {
        co_return false;
    }
    auto marked = co_await mark(context, store::SQL_MARK_CLOSED, std::move(id));
    co_return marked.has_value();
}

// One work order of a batch: its id, and its handling result where the batch has read one worth sending.
struct Item {
    std::string id;
    std::optional<std::string> handling_result;
};

// A row without an id cannot be sent or marked: it stays an empty place in the items, passed over.
std::optional<Item> read_day_row(const db::Row& row) {
    auto code = db::get_text(row, 0);
    if (!code) {
        return std::nullopt;
    }
    Item item{std::move(*code), std::nullopt};
    if (auto handling_result = db::get_optional_text(row, 1)) {
        item.handling_result = to_send(std::move(*handling_result));
    }
    return item;
}

// A day command's selecting statement and the prefix of its failure.
struct DaySelect {
    std::string_view statement;
    const char* failed;
};

// Where a batch's items come from: the selection's ids as the caller gave them, or the day's rows in the
// server's order.
using Source = std::variant<std::vector<std::string>, DaySelect>;

base::Task<std::expected<std::vector<std::optional<Item>>, std::string>> read_items(CommandContext& context,
                                                                                    Source source) {
    std::vector<std::optional<Item>> items;
    if (auto* gdids = std::get_if<std::vector<std::string>>(&source)) {
        for (std::string& gdid : *gdids) {
            items.emplace_back(Item{std::move(gdid), std::nullopt});
        }
        co_return items;
    }
    const DaySelect& day = std::get<DaySelect>(source);
    std::string sql = store::for_table(day.statement, context.table);
    auto rows = co_await db::query(context.client, std::move(sql));
    if (!rows) {
        co_return std::unexpected(day.failed + rows.error().text);
    }
    for (const db::Row& row : *rows) {
        items.push_back(read_day_row(row));
    }
    co_return items;
}

// The counts of a batch's summary; the total is fixed before the first item.
struct Tally {
    std::int32_t fed_back = 0;
    std::int32_t closed = 0;
    std::size_t total = 0;
};

using Done = std::expected<void, std::string>;
// A batch's steps for one item; only a failed step ends the whole command, with its text.
using ItemStep = base::Task<Done> (*)(CommandContext&, Item&, Tally&);
using Summary = std::string (*)(const Tally&);

// An item without a handling result worth sending is passed over.
base::Task<Done> feed_back_item(CommandContext& context, Item& item, Tally& tally) {
    if (!item.handling_result) {
        co_return Done{};
    }
    std::string id = std::move(item.id);
    std::string handling_result = std::move(*item.handling_result);
    if (co_await feed_back(context, std::move(id), std::move(handling_result))) {
        ++tally.fed_back;
    }
    co_return Done{};
}

// The handling result is looked up first; a failed lookup ends the whole command.
base::Task<Done> feed_back_selected_item(CommandContext& context, Item& item, Tally& tally) {
    std::string lookup_id = item.id;
    auto handling_result = co_await read_handling_result(context, std::move(lookup_id));
    if (!handling_result) {
        co_return std::unexpected(std::move(handling_result.error()));
    }
    item.handling_result = to_send(std::move(*handling_result));
    co_return co_await feed_back_item(context, item, tally);
}

base::Task<Done> close_item(CommandContext& context, Item& item, Tally& tally) {
    std::string id = std::move(item.id);
    if (co_await close(context, std::move(id))) {
        ++tally.closed;
    }
    co_return Done{};
}

// The close step runs whatever became of the feedback step.
base::Task<Done> feed_back_and_close_item(CommandContext& context, Item& item, Tally& tally) {
    Item feedback = item;
    auto fed_back = co_await feed_back_item(context, feedback, tally);
    if (!fed_back) {
        co_return fed_back;
    }
    co_return co_await close_item(context, item, tally);
}

std::string fraction(std::int32_t done, std::size_t total) {
    return std::to_string(done) + "/" + std::to_string(total);
}

std::string fed_back_summary(const Tally& tally) {
    return "成功反馈 " + fraction(tally.fed_back, tally.total) + " 个工单";
}

std::string closed_summary(const Tally& tally) {
    return "成功关闭 " + fraction(tally.closed, tally.total) + " 个工单";
}

std::string both_summary(const Tally& tally) {
    return "成功反馈 " + fraction(tally.fed_back, tally.total) + " 个, 成功关闭 " +
           fraction(tally.closed, tally.total) + " 个";
}

// The frame of the five batches: the context, the items, the command's steps on each item in order, the
// summary. Each item starts with the pause, the first included, and the next starts once every step of this
// one has ended.
base::Task<std::expected<std::string, std::string>> run_batch(Source source, ItemStep step, Summary summary) {
    auto context = co_await open_platform_context();
    if (!context) {
        co_return std::unexpected(std::move(context.error()));
    }
    auto items = co_await read_items(*context, std::move(source));
    if (!items) {
        co_return std::unexpected(std::move(items.error()));
    }
    Tally tally;
    tally.total = items->size();
    for (std::optional<Item>& item : *items) {
        co_await pause();
        if (!item) {
            continue;
        }
        auto stepped = co_await step(*context, *item, tally);
        if (!stepped) {
            co_return std::unexpected(std::move(stepped.error()));
        }
    }
    co_return summary(tally);
}

}  // namespace

Result<std::string> feedback_selected_workorders(std::vector<std::string> gdids) {
    Source selection = std::move(gdids);
    co_return co_await run_batch(std::move(selection), feed_back_selected_item, fed_back_summary);
}

Result<std::string> close_selected_workorders(std::vector<std::string> gdids) {
    Source selection = std::move(gdids);
    co_return co_await run_batch(std::move(selection), close_item, closed_summary);
}

Result<std::string> feedback_today_workorders() {
    Source unfed = DaySelect{store::SQL_SELECT_TODAY_UNFED, SELECT_UNFED_FAILED};
    co_return co_await run_batch(std::move(unfed), feed_back_item, fed_back_summary);
}

Result<std::string> close_today_workorders() {
    Source open = DaySelect{store::SQL_SELECT_TODAY_OPEN, SELECT_OPEN_FAILED};
    co_return co_await run_batch(std::move(open), close_item, closed_summary);
}

Result<std::string> feedback_and_close_today_workorders() {
    Source pending = DaySelect{store::SQL_SELECT_TODAY_PENDING, SELECT_PENDING_FAILED};
    co_return co_await run_batch(std::move(pending), feed_back_and_close_item, both_summary);
}

}  // namespace app::commands
