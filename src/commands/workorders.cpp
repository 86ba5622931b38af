#include "app/commands.hpp"
#include "app/store/statements.hpp"
#include "app/store/store.hpp"
#include "context.hpp"

#include <db/client.hpp>

namespace app::commands {

Result<WorkOrderList> get_workorders(std::string range) {
    auto context = co_await open_table_context();
    if (!context) {
        co_return std::unexpected(std::move(context.error()));
    }
    std::string_view statement = range == "month" ? store::SQL_SELECT_MONTH : store::SQL_SELECT_TODAY;
    std::string sql = store::for_table(statement, context->table);
    auto rows = co_await db::query(context->client, std::move(sql));
    if (!rows) {
        co_return std::unexpected("查询工单失败: " + rows.error().text);
    }
    auto records = store::map_workorder_rows(*rows);
    if (!records) {
        co_return std::unexpected("查询工单失败: " + records.error().text);
    }
    WorkOrderList list;
    list.total = static_cast<std::int32_t>(records->size());
    list.orders = std::move(*records);
    co_return list;
}

Result<void> insert_workorder(std::string code, std::string n2n, std::string q, std::string a) {
    auto context = co_await open_table_context();
    if (!context) {
        co_return std::unexpected(std::move(context.error()));
    }
    db::Params params = {std::move(code), std::move(n2n), std::move(q), std::move(a)};
    std::string sql = store::for_table(store::SQL_INSERT_WORKORDER, context->table);
    auto done = co_await db::execute(context->client, std::move(sql), std::move(params));
    if (!done) {
        co_return std::unexpected("插入工单失败: " + done.error().text);
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace app::commands
