#pragma once
// An asynchronous I/O service kept running by a fixed number of threads until it is stopped;
// stopping joins them. Posted functions and timers run on those threads.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tools {

class io_service_helper {
public:
    explicit io_service_helper(unsigned thread_count);
    ~io_service_helper();
    io_service_helper(const io_service_helper&) = delete;
    io_service_helper& operator=(const io_service_helper&) = delete;

    boost::asio::io_context& service() { return *service_; }
    std::shared_ptr<boost::asio::io_context> shared_service() { return service_; }

    void post(std::function<void()> work) { boost::asio::post(*service_, std::move(work)); }

    // Ends the service's run and joins its threads; work still queued is dropped. Idempotent;
    // must not be called from one of the service's own threads.
    void stop();

    unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

private:
    std::shared_ptr<boost::asio::io_context> service_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace tools
