#include "app/store/store.hpp"

#include "app/settings.hpp"
#include "app/store/statements.hpp"

#include <optional>

namespace app::store {

base::Task<std::expected<db::Client, std::string>> connect_database() {
    std::string url = load_settings().database_url;
    std::string user = "vrktools";
    std::string dbname = "vrktools";
    auto client = co_await db::connect(std::move(url), std::move(user), std::move(dbname));
    if (!client) {
        co_return std::unexpected(CONNECT_FAILED + client.error().text);
    }
    co_return std::move(*client);
}

namespace {

// What the catalog holds on the table that the server files under the user's name.
struct TableRecord {
    bool exists = false;
    std::optional<std::string> user;  // the recorded user, if any

    bool of_another(const std::string& name) const { return user && *user != name; }
};

base::Task<std::expected<TableRecord, db::Error>> read_table_record(db::Client& client,
                                                                    const std::string& user) {
    std::string sql(SQL_TABLE_OWNER);
    db::Params name = {stored_table_name(user)};
    auto rows = co_await db::query(client, std::move(sql), std::move(name));
    if (!rows) {
        co_return std::unexpected(std::move(rows.error()));
    }
    if (rows->empty()) {
        co_return TableRecord{};
    }
    auto owner = db::get_optional_text(rows->front(), 0);
    if (!owner) {
        co_return std::unexpected(std::move(owner.error()));
    }
    co_return TableRecord{true, std::move(*owner)};
}

}  // namespace

base::Task<std::expected<bool, db::Error>> table_of_another_user(db::Client& client, std::string user) {
    auto record = co_await read_table_record(client, user);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    co_return record->of_another(user);
}

base::Task<std::expected<bool, db::Error>> claim_table(db::Client& client, std::string user) {
    // The lock waits for a claim under way, and the record is read after it, so a claim finds the one
    // before it. A failure leaves the claim open until the command drops the connection, which ends it.
    std::string begin = for_table(SQL_BEGIN_CLAIM, user_workorder_table(user));
    auto locked = co_await db::batch_execute(client, std::move(begin));
    if (!locked) {
        co_return std::unexpected(std::move(locked.error()));
    }
    auto record = co_await read_table_record(client, user);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    const bool unrecorded = record->exists && !record->user;
    std::string end = unrecorded ? record_user_batch(user) : std::string("COMMIT");
    auto ended = co_await db::batch_execute(client, std::move(end));
    if (!ended) {
        co_return std::unexpected(std::move(ended.error()));
    }
    co_return record->of_another(user);
}

namespace {

// One row of a list statement as a record: the columns in order, up to the first that cannot be read.
std::expected<WorkOrderRecord, db::Error> read_record(const db::Row& row) {
    WorkOrderRecord record;
    db::Error failure;
    auto into = [&failure](auto column, auto& field) {
        if (!column) {
            failure = std::move(column.error());
            return false;
        }
        field = std::move(*column);
        return true;
    };
    if (into(db::get_text(row, 0), record.gdid) && into(db::get_text(row, 1), record.n2n) &&
        into(db::get_text(row, 2), record.messageq) && into(db::get_optional_text(row, 3), record.messagea) &&
        into(db::get_int32(row, 4), record.isfeedback) && into(db::get_int32(row, 5), record.isclose)) {
        return record;
    }
    return std::unexpected(std::move(failure));
}

}  // namespace

std::expected<std::vector<WorkOrderRecord>, db::Error> map_workorder_rows(const std::vector<db::Row>& rows) {
    std::vector<WorkOrderRecord> out;
    out.reserve(rows.size());
    for (const db::Row& row : rows) {
        auto record = read_record(row);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace app::store
