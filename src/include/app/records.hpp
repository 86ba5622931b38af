// The records that commands answer with, and their JSON forms.
#pragma once

#include <base/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct LoginResult {
    bool success = false;
    std::string message;
};

struct WorkOrderRecord {
    std::string gdid;
    std::string n2n;
    std::string messageq;
    std::optional<std::string> messagea;
    std::int32_t iscreate = 0;
    std::int32_t isfeedback = 0;
    std::int32_t isclose = 0;
};

struct WorkOrderList {
    std::vector<WorkOrderRecord> orders;
    std::int32_t total = 0;
};

base::json::Writer login_result_to_json(const LoginResult& r);
base::json::Writer workorder_record_to_json(const WorkOrderRecord& r);
base::json::Writer workorder_list_to_json(const WorkOrderList& l);

}  // namespace app
