#pragma once
// Starting a loopback test server: listening on a thread of its own.

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "tests/support/wait.hpp"

namespace testing_support {

/// Runs a bound server on a thread of its own and waits until it listens: stopping ends only a
/// server that listens, so a test that ended at once would otherwise hang. Throws when it never
/// listens.
inline std::thread listen_on_thread(httplib::Server& server) {
    std::thread listening([&server] { server.listen_after_bind(); });
    if (!wait_until([&] { return server.is_running(); })) {
        listening.join();  // a server that never listens has given up, and its thread has ended
        throw std::runtime_error("the loopback server never began to listen");
    }
    return listening;
}

}  // namespace testing_support
