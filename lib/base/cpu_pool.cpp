#include "base/cpu_pool.hpp"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <mutex>
#include <optional>

namespace base::detail {
namespace {

// The pool as a service of the io_context, so that it lives and ends with the run time it serves. Its
// threads start on the first job, not with the service: tasks that ask for the service at the same moment
// may each construct one before all but one are thrown away, and those must start no threads.
struct CpuPoolService : asio::execution_context::service {
    static inline asio::execution_context::id id;

    explicit CpuPoolService(asio::execution_context& owner) : service(owner) {}

    void shutdown() override {
        if (pool) {
            pool->join();
        }
    }

    asio::thread_pool& get() {
        std::call_once(started, [this] { pool.emplace(CPU_THREADS); });
        return *pool;
    }

    std::once_flag started;
    std::optional<asio::thread_pool> pool;
};

}  // namespace

asio::thread_pool& cpu_pool_of(const Executor& ex) {
    asio::execution_context& context = asio::query(ex, asio::execution::context);
    return asio::use_service<CpuPoolService>(context).get();
}

}  // namespace base::detail
