// The server's event loop: one thread that accepts connections and reads their requests off
// non-blocking sockets, and hands each job to its route's pipe with the connection as the
// receiver of the job's reply pipe, so that no thread sits waiting for a handler. The handler's
// push on the reply pipe writes the reply on the handler's own thread and gives the connection
// back to the loop. A connection whose request needs a wait the loop does not make (a body in
// chunks or past kLoopBody, a 100-continue, a route whose pipe has no room) is served by a
// blocking connection thread of the server's, with the bytes read so far, for that request;
// then the loop takes it back.
#pragma once

#include "kernel/error.h"
#include "services/http_server.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvek::services {

class HttpServer;
struct LoopConnection;

// A body up to this is read by the loop; a larger one by a connection thread.
inline constexpr size_t kLoopBody = size_t {64} << 10;

class ConnectionLoop {
public:
    // Takes the listening socket, which it closes.
    static Outcome<std::unique_ptr<ConnectionLoop>> start(HttpServer& server, int listenFd);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Closes the listening socket; returns once the loop has let it go.
    void stopAccepting();
    // Answers every exchange still waiting for its handler with 503 and the close.
    void releaseWaiting();
    // Waits for the replies being written by handlers, closes every connection of the loop and
    // ends its thread.
    void end();

    // What a handler's reply does on its own thread (connection_loop.cpp).
    void replied(LoopConnection& c, bool answered) noexcept;
    // Takes back a connection a thread served, between requests, with the bytes it read past
    // them; false once the loop is ending.
    bool adopt(int fd, std::string peer, std::string buffered);

private:
    ConnectionLoop(HttpServer& server, int listenFd, int epollFd, int wakeFd);
    void run();
    void accept();
    // Reads what the socket has and serves the requests it holds.
    void readable(LoopConnection& c);
    void serveInput(LoopConnection& c);
    void writable(LoopConnection& c);
    // Sends what is left of the reply: true once it is all written; false when the socket has
    // no room (the rest waits for it) or the connection broke.
    bool sendPending(LoopConnection& c);
    // What follows a reply written whole: the close, the next request or the wait for it.
    void afterReply(LoopConnection& c);
    // Writes a reply of the loop's own: true when the connection goes on with its next request
    // at once, false when the reply or the close waits on the socket.
    bool respond(LoopConnection& c, Reply&& r, bool headRequest, bool keepAlive, int minor);
    void waitForInput(LoopConnection& c);
    void linger(LoopConnection& c);
    void watch(LoopConnection& c, unsigned events);
    void close(LoopConnection& c);
    void toThread(LoopConnection& c);
    // The connections handed back by other threads, and the loop's commands.
    void takePosted();
    void post(LoopConnection& c);
    void wake() noexcept;
    // Serves the connections whose readiness came before the handler's thread that armed
    // them had given them back.
    void settle();
    // Closes the connections whose time is up: idle, stuck in a write, or lingering.
    void sweep();
    void pauseAccepting();

    HttpServer& server_;
    int listenFd_;
    const int epollFd_;
    const int wakeFd_;
    std::thread thread_;
    // Owned by the loop thread: every connection it serves, by descriptor.
    std::unordered_map<int, std::unique_ptr<LoopConnection>> connections_;
    std::vector<LoopConnection*> unsettled_;
    // Out of descriptors, the socket is left alone until then.
    std::chrono::steady_clock::time_point acceptPausedUntil_ {};
    bool acceptPaused_ = false;
    std::chrono::steady_clock::time_point nextSweep_ {};

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<LoopConnection*> posted_;
    struct Adopted {
        int fd;
        std::string peer;
        std::string buffered;
    };
    std::vector<Adopted> adopted_;
    bool stopAccepting_ = false;
    bool accepting_ = true;
    bool ending_ = false;
    bool running_ = true;
    // The connections whose job is in a handler's hands, each the receiver of its reply pipe.
    std::unordered_set<LoopConnection*> waiting_;
    // Set by the release: no job is handed over after it.
    bool released_ = false;
};

} // namespace orvek::services
