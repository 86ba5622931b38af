/*
 * Turns login results and work-order records into JSON objects for the caller; the list writer
 * builds each record through the record writer and puts the list's total beside the orders array.
 */
#include "app/records.hpp"

namespace app {

using base::json::Writer;

Writer login_result_to_json(const LoginResult& r) {
    Writer j = Writer::object();
    j["success"] = r.success;
    j["message"] = r.message;
    return j;
}

Writer workorder_record_to_json(const WorkOrderRecord& r) {
    Writer j = Writer::object();
    j["gdid"] = r.gdid;
    j["n2n"] = r.n2n;
    j["messageq"] = r.messageq;
    // A record without an answer writes JSON null under messagea, not an empty string and not a
    // missing key.
    j["messagea"] = r.messagea ? Writer(*r.messagea) : Writer(nullptr);
    j["iscreate"] = r.iscreate;
    j["isfeedback"] = r.isfeedback;
    j["isclose"] = r.isclose;
    return j;
}

Writer workorder_list_to_json(const WorkOrderList& l) {
    Writer orders = Writer::array();
    for (const auto& r : l.orders) {
        orders.push_back(workorder_record_to_json(r));
    }
    Writer j = Writer::object();
    j["orders"] = std::move(orders);
    j["total"] = l.total;
    return j;
}

}  // namespace app
