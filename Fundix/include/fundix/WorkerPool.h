#pragma once
// The process's worker threads, shared by every queue and timer of the library.
#include <functional>

namespace asio {
class thread_pool;
}

namespace fundix {

struct WorkerPool {
    static asio::thread_pool& pool();
    static void post(std::function<void()> block);
};

}  // namespace fundix
