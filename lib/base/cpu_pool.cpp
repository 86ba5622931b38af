#include "base/cpu_pool.hpp"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

namespace base::detail {
namespace {

// The pool as a service of the io_context, so that it lives and ends with the run time it serves.
struct CpuPoolService : asio::execution_context::service {
    static inline asio::execution_context::id id;

    explicit CpuPoolService(asio::execution_context& owner) : service(owner), pool(CPU_THREADS) {}

    void shutdown() override { pool.join(); }

    asio::thread_pool pool;
};

}  // namespace

asio::thread_pool& cpu_pool_of(const Executor& ex) {
    asio::execution_context& context = asio::query(ex, asio::execution::context);
    return asio::use_service<CpuPoolService>(context).pool;
}

}  // namespace base::detail
