// The server's event loop: one thread that alone accepts connections, reads their requests
// off non-blocking sockets under epoll, writes their replies and keeps their records. A
// request for a route becomes a job in the route's pipe whose reply pipe carries a ticket of
// the loop as its receiver: the handler's push (or close) on it makes the reply's bytes on the
// handler's thread and posts them, with the connection's id, back to the loop, which writes
// them. How many tickets are out is a count, so a stop can wait until every handler that took
// one has posted it. A request with waits the loop does not make (a body past kLoopBody, chunks
// past kLoopChunks, a 100-continue) is served by a connection thread with the bytes read so far,
// and the connection then comes back to the loop; the request is answered 503 when no thread
// can be had. An allocation failure in a connection's step costs that connection its request,
// which gets the fixed reply; the loop goes on with the others.
#pragma once

#include "kernel/error.h"
#include "kernel/service_threads.h"
#include "services/serve_state.h"
#include "session/pipe.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

namespace orvek::services {

class ConnectionThreads;
struct LoopConnection;
struct ReplyTicket;
struct Reply;
struct Handover;
struct Handed;

// A body up to this is read by the loop, which keeps the request's bytes beside the body until
// it is whole; a larger one by a connection thread, which reads it in place. For a body of this
// size the copy costs less than a thread's start and the two more hand-overs between threads.
inline constexpr size_t kLoopBody = size_t {1} << 20;
// A chunked body, which declares no length to make room for, is read by the loop up to this;
// past it the bytes read so far go to a connection thread, which reads them again, so the loop
// does not copy much of a large body for nothing.
inline constexpr size_t kLoopChunks = size_t {64} << 10;

// The places where a thread pauses for a test that widens a gap between the server's threads.
enum class LoopGap : uint8_t {
    // A handler's thread has taken the reply of a job and not yet given it to the loop.
    ReplyTaken,
};
using LoopGapHook = void (*)(LoopGap);
// Installs the hook (none with nullptr); for tests.
void setLoopGapHook(LoopGapHook hook) noexcept;

class ConnectionLoop {
public:
    // Takes the listening socket, which it closes.
    static Outcome<std::unique_ptr<ConnectionLoop>> start(ServeState& state, int listenFd);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    using Clock = std::chrono::steady_clock;
    // No deadline: the waits below end by construction, since the loop and the handlers' posts
    // do not wait for clients.
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

    // Closes the listening socket; returns once the loop has let it go (true), or false when
    // the deadline passed first.
    bool stopAccepting(Clock::time_point deadline = kNoDeadline);
    // Answers every exchange still waiting for its handler (or for room in its route's pipe)
    // with 503 and the close, and hands no job over from then on; returns once done. An
    // exchange whose handler has taken the reply already gets that reply instead.
    bool releaseWaiting(Clock::time_point deadline = kNoDeadline);
    // Waits for the handlers that took a reply to post it, writes what was posted, closes every
    // connection of the loop and ends its thread.
    bool end(Clock::time_point deadline = kNoDeadline);

    // What a handler's push or close on a reply pipe does, on the handler's thread.
    void replied(ReplyTicket& t, bool answered) noexcept;

private:
    // What other threads ask of the loop thread, and what it has done.
    struct Asks {
        bool stopAccepting = false;
        bool release = false;
        bool end = false;
    };

    ConnectionLoop(ServeState& state, int listenFd, int epollFd, int wakeFd);
    void run(std::stop_token st);
    // The loop over the ready sockets, until the end is asked for.
    void serve();
    // Serves the readiness of the listening socket, the wake-up or a connection.
    void ready(uint64_t id);
    // Carries out what other threads asked for, but the end.
    void answer(const Asks& asked);
    // Asks the loop thread for one of the Asks and waits until it has done it: false when the
    // deadline passed first.
    bool ask(bool Asks::*what, Clock::time_point deadline);
    // Under mu_.
    void wakeLocked() noexcept;
    // Takes what other threads posted and serves it; answers what they asked for.
    Asks takePosted();
    void takeAdopted(Handed& h);
    void done(bool Asks::*what);
    // Ends the loop on its own thread: the release, the wait for tickets still out, the last
    // replies and the close of every connection.
    void finish() noexcept;
    void waitForTickets();

    // Runs one step of a connection's serving: an allocation failure in it costs the
    // connection its request (failed), not the loop.
    template <class Step> void guarded(uint64_t id, Step&& step);
    // The failed step's connection: its request, when one has begun, gets the fixed reply,
    // and the connection ends with the lingering close.
    void failed(LoopConnection& c) noexcept;

    // Connections.
    void accept();
    // Counts the new connection and makes its record, or refuses it.
    void admit(int fd, const sockaddr_storage& sa, socklen_t len);
    bool shedIdle();
    void refuse(int fd);
    LoopConnection& add(int fd, std::string peer);
    LoopConnection* find(uint64_t id);
    void watch(LoopConnection& c, unsigned events);
    // Every connection of the loop ends here: it leaves the records, the count and the
    // ticket it holds (which the handler's post then frees), and its descriptor closes.
    void close(LoopConnection& c) noexcept;
    // Lets the connection's ticket go to the handler that holds it, which frees it with its
    // post.
    void orphan(LoopConnection& c) noexcept;
    void linger(LoopConnection& c);
    // What came while lingering: read and dropped, or the end.
    void lingered(LoopConnection& c);
    // Waits for the next request with nothing of it read yet.
    void waitForRequest(LoopConnection& c);
    // A kept connection with no request begun: its idle time runs from now, and it joins the
    // idle list, whose longest idle member is shed first when the connections run short.
    void enterIdle(LoopConnection& c);
    // Takes an idle connection off the idle list; the caller then gives it another phase or
    // drops it.
    void leaveIdle(LoopConnection& c);
    void sweep();
    void timedOut(LoopConnection& c);
    void pauseAccepting();
    void resumeAccepting();
    // Takes back a connection a thread served, between requests, with the bytes it read past
    // them; false once the loop is ending. On the thread, without asking for memory: the
    // record waits in the hand-over.
    bool adopt(const std::shared_ptr<Handed>& h, std::string buffered);
    void toThread(LoopConnection& c);
    // Back from a thread that could not take it: the connection is served by the loop again.
    bool keep(LoopConnection& c, Handed& h);

    // Requests (loop_requests.cpp).
    void readable(LoopConnection& c);
    void serveInput(LoopConnection& c);
    // Reads as much of the next request as the bytes hold: true once it is whole.
    bool frameRequest(LoopConnection& c);
    // Reads the head at the front of the bytes: true once the body's reading has begun.
    bool startRequest(LoopConnection& c);
    // Serves the whole request framed: true when the connection goes on with its next request
    // at once.
    bool dispatch(LoopConnection& c);
    bool handOver(LoopConnection& c, Handover& h);
    void pushJob(LoopConnection& c, const Ref<Pipe>& requestPipe);
    void retryParked();
    // Takes the ticket back from the reply pipe: false when a handler has taken it, and its
    // post is then still to come.
    bool withdraw(LoopConnection& c);
    void release();
    // Writes a reply of the loop's own: true when the connection goes on with its next request
    // at once, false when the reply or the close waits on the socket.
    bool respond(LoopConnection& c, Reply&& r, bool headRequest, bool keepAlive, int minor);
    // Writes fixed bytes that end the connection.
    void respondFixed(LoopConnection& c, std::string_view bytes);
    bool startWrite(LoopConnection& c);
    void writable(LoopConnection& c);
    void written(LoopConnection& c);
    void endExchange(LoopConnection& c);
    void posted(ReplyTicket& t);

    ServeState& state_;
    int listenFd_;
    const int epollFd_;
    const int wakeFd_;
    ServiceThread thread_;
    // The threads that serve the connections with waits of their own.
    const std::shared_ptr<ConnectionThreads> threads_;
    // Owned by the loop thread: every connection it serves, by id.
    std::unordered_map<uint64_t, std::unique_ptr<LoopConnection>> connections_;
    uint64_t lastId_ = 0;
    // The kept connections with no request begun, the longest idle first: shed first when the
    // connections run short. A list through the records, so that a connection goes idle
    // without asking for memory.
    LoopConnection* idleFirst_ = nullptr;
    LoopConnection* idleLast_ = nullptr;
    // The connections whose job waits for room in its route's pipe, by pipe, in arrival order.
    struct Parked {
        Ref<Pipe> pipe;
        std::list<uint64_t> ids;
    };
    std::unordered_map<const Pipe*, Parked> parked_;
    // Refused connections that linger after their 503, outside the count of connections.
    int32_t refusedLingering_ = 0;
    // Out of descriptors, the socket is left alone until then.
    std::chrono::steady_clock::time_point acceptPausedUntil_ {};
    bool acceptPaused_ = false;
    std::chrono::steady_clock::time_point nextSweep_ {};
    bool acceptClosed_ = false;
    // No job is handed over after the release.
    bool released_ = false;

    std::mutex mu_;
    std::condition_variable cv_;
    // Under mu_: the replies handlers posted (a list through the tickets, the last first), the
    // connections threads gave back (a list through the hand-overs, the last first), and the
    // command asked for.
    ReplyTicket* posted_ = nullptr;
    std::shared_ptr<Handed> adopted_;
    Asks asked_;
    Asks done_;
    bool wakeSent_ = false;
    // Tickets a handler may take or holds: counted when a job is handed over, until its reply
    // is posted or the loop withdraws the ticket.
    int32_t ticketsOut_ = 0;
    bool running_ = true;
};

} // namespace orvek::services
