/*
 * Runs one io_context on a fixed set of threads, held open by a work guard so that the threads
 * stay when there is nothing to do.
 */
#include "platform/sdk/tools/io_service_helper.h"

#include <cstdio>
#include <exception>

namespace tools {

io_service_helper::io_service_helper(unsigned thread_count)
    : service_(std::make_shared<boost::asio::io_context>()),
      work_(boost::asio::make_work_guard(*service_)) {
    // With no thread, posted work would never run.
    if (thread_count == 0) thread_count = 1;
    threads_.reserve(thread_count);
    for (unsigned i = 0; i < thread_count; ++i) {
        threads_.emplace_back([this] {
            for (;;) {
                try {
                    // Returns normally once the service is stopped; after an exception the loop
                    // enters it again.
                    service_->run();
                    return;
                } catch (const std::exception& e) {
                    // A handler's escaped error must not end the thread that serves the others.
                    std::printf("io_service_helper: exception in handler: %s\n", e.what());
                    std::fflush(stdout);
                }
            }
        });
    }
}

io_service_helper::~io_service_helper() {
    stop();
}

void io_service_helper::stop() {
    work_.reset();
    service_->stop();
    for (auto& t : threads_) {
        // Joined threads are no longer joinable, which makes a second stop harmless.
        if (t.joinable()) t.join();
    }
}

}  // namespace tools
