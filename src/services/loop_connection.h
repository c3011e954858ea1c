// The records of the event loop: a connection, which only the loop thread touches, and the
// ticket that stands for it on a job's reply pipe, which the handler's thread fills with the
// reply's bytes and posts back; and the socket steps the loop's files share.
#pragma once

#include "services/connection_loop.h"
#include "services/http_framing.h"
#include "services/http_serve_job.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace orvek::services {

// The ids of the epoll data beside connections, whose ids start after them.
inline constexpr uint64_t kListenId = 0;
inline constexpr uint64_t kWakeId = 1;

inline bool epollAdd(int ep, int fd, unsigned events, uint64_t id) {
    epoll_event ev {};
    ev.events = events;
    ev.data.u64 = id;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Reads and drops what the socket holds: how much, or -1 once it ended or broke.
inline ssize_t drainSocket(int fd) {
    char sink[16384];
    ssize_t got;
    ssize_t dropped = 0;
    while ((got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0)
        dropped += got;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? dropped : -1;
}

// Writes what of the bytes the socket takes at once and closes it, reading first what came, so
// that the close makes no reset while little came: for a connection the loop keeps no record of.
inline void closeAtOnce(int fd, std::string_view bytes) {
    if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    drainSocket(fd);
    ::close(fd);
}

// The receiver of a job's reply pipe. The loop fills the request's side and hands the job
// over; from then until the ticket is posted (or withdrawn by the loop) only the handler's
// thread that took the reply touches it, and the loop keeps it alive.
struct ReplyTicket final : PipeReceiver {
    ReplyTicket(ConnectionLoop& l, uint64_t c)
        : loop(l)
        , connection(c) { }

    void received(Value) noexcept override { loop.replied(*this, true); }
    void closed() noexcept override { loop.replied(*this, false); }

    ConnectionLoop& loop;
    const uint64_t connection;
    // Set by the loop before the hand-over, and held by it only while the job waits for room in
    // its route's pipe: once there the job is the handler's, and a handler that lets it go
    // unanswered tells the ticket as a close of the reply pipe would (http_serve_job.h).
    Ref<HttpServeJob> job;
    // The reply the handler fills, taken by the handler's thread when it posts the ticket.
    Ref<HttpOutRes> res;
    bool headRequest = false;
    bool keepAlive = true;
    int minor = 1;
    // Set by the handler's thread before it posts the ticket.
    std::string bytes;
    bool closeAfter = false;
    // No reply could be made (out of memory): the connection gets the fixed reply.
    bool broken = false;
    // The next ticket posted, under the loop's lock.
    ReplyTicket* next = nullptr;
    // Its connection closed while a handler held it: the loop frees it when it is posted.
    bool orphaned = false;
};

// A request whose head is read and whose body is being read.
struct PendingRequest {
    RequestHead head;
    size_t headLength;
    BodyReader body;
    // The bytes of the connection's input the head and the body have used so far.
    size_t used;
};

struct LoopConnection {
    using Clock = std::chrono::steady_clock;
    // Head: reading a request head (a new connection's from its accept). Body: reading the
    // body it declares. Idle: kept after a reply, nothing of the next request read. Waiting: its
    // job is with a handler, or waits for room in its route's pipe. Writing: a reply waits for
    // room on the socket. Lingering: closing, what still comes is read and dropped.
    enum class Phase : uint8_t { Head, Body, Idle, Waiting, Writing, Lingering };

    LoopConnection(uint64_t i, int f, std::string p)
        : id(i)
        , fd(f)
        , peer(std::move(p)) { }

    const uint64_t id;
    const int fd;
    const std::string peer;
    // Read and not yet used.
    std::string in;
    // The client's end of the stream was read.
    bool ended = false;
    std::optional<PendingRequest> pending;
    // The reply being written, and how much of it is out; fixed bytes (that need no memory)
    // are written in its place when set.
    std::string out;
    std::string_view fixedOut;
    size_t outAt = 0;
    bool closeAfter = false;
    Phase phase = Phase::Head;
    // When the phase's time runs out.
    Clock::time_point deadline;
    // An exchange is counted as active in the server.
    bool counted = false;
    // Bytes of a request came since the last reply: a failure then owes the client a reply.
    bool requestBegun = false;
    // Counted among the server's connections; a refused one lingers outside the count.
    bool admitted = true;
    // The lingering close ends by then at the latest.
    Clock::time_point lingerEnd;
    // A reply was written: a kept connection, shed first when connections run short.
    bool served = false;
    // Made with the first job and used for every later one; out while a handler may take it.
    std::unique_ptr<ReplyTicket> ticket;
    bool ticketOut = false;
    // The reply pipe of the last job, kept so that the next job may answer on it.
    Ref<Pipe> replyPipe;
    // The route's pipe the job waits for room in.
    const Pipe* parkedOn = nullptr;
    // Its neighbours on the idle list, while its phase is Idle.
    LoopConnection* idlePrev = nullptr;
    LoopConnection* idleNext = nullptr;
};

// A connection with a connection thread: its record, out of the loop's and waiting here for its
// return, so that giving it back asks for no memory; and the bytes read past its request.
struct Handed {
    std::unordered_map<uint64_t, std::unique_ptr<LoopConnection>>::node_type record;
    std::string buffered;
    // The next one given back, under the loop's lock.
    std::shared_ptr<Handed> next;
};

template <class Step> void ConnectionLoop::guarded(uint64_t id, Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        if (LoopConnection* c = find(id)) failed(*c);
    }
}

} // namespace orvek::services
