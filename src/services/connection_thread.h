// A connection served by a thread, with blocking reads and writes, for one request that needs
// waits the event loop does not make (a body beyond the loop's share, a 100-continue): the
// thread reads the request again from its first byte, reads its body, hands the job over and
// waits for the answer, writes the reply, and gives the connection back. A thread serves one
// connection at a time; once it has given its connection back it waits a moment for another
// before it ends, so that requests that come one after another reuse the threads and a server
// runs no more of them than it has connections served at once. Whatever fails on the thread, the
// connection ends there: its request answered (with fixed bytes when memory ran out before its
// reply was made), the lingering close, and its registration dropped.
#pragma once

#include "kernel/error.h"
#include "services/serve_state.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace orvek::services {

// Takes a connection back between requests, with the bytes read past the last one: false when
// nobody takes it any more, and the connection is then closed. It asks for no memory, so that
// a connection whose reply was written always goes back.
using GiveBack = std::function<bool(int fd, std::string buffered)>;

// How long a thread that gave its connection back waits for another before it ends.
inline constexpr std::chrono::seconds kConnectionThreadIdle {2};

class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
public:
    // Shared by the server's loop and each thread, which outlive one another in either order.
    static std::shared_ptr<ConnectionThreads> make();

    // Serves the request whose whole head begins the buffered bytes on a thread that waits for
    // a connection, or on a new one. When no thread starts, the error, with the connection still
    // the caller's and left as it was.
    Error serve(ServeState& state, int fd, std::string peer, std::string buffered, GiveBack back);
    // Ends the threads that wait for a connection, and each other one once it has given its
    // connection back or closed it.
    void close();

private:
    struct Work {
        ServeState* state = nullptr;
        int fd = -1;
        std::string peer;
        std::string buffered;
        GiveBack back;
    };

    ConnectionThreads() = default;
    void run(Work w, std::stop_token own);
    // The thread is free from now: a connection may be given to it before it waits.
    void markFree();
    // Waits for a connection given to this thread: false when none comes.
    bool await(Work& w, const std::stop_token& own);

    std::mutex mu_;
    std::condition_variable_any cv_;
    // Connections given to threads that wait and not yet taken.
    std::deque<Work> given_;
    // The threads that wait or are about to, less the connections given to them.
    int free_ = 0;
    bool closed_ = false;
};

} // namespace orvek::services
