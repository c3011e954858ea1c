// The event loop's requests: reading and framing them, the router's own replies, the hand-over
// of jobs (parked while their route's pipe is full), the replies handlers post back, writing,
// and the stop's release of the exchanges still waiting.
#include "services/connection_loop.h"

#include "services/loop_connection.h"
#include "services/serve_road.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace orvek::services {

namespace {

using Clock = std::chrono::steady_clock;

// What one wake-up reads from a connection before it serves what it has: the rest of a long
// run of pipelined requests waits in the socket.
constexpr size_t kReadShare = size_t {256} << 10;

enum class Sent : uint8_t { Done, Blocked, Broken };

Sent sendSome(LoopConnection& c) {
    const std::string_view out = c.fixedOut.empty() ? std::string_view(c.out) : c.fixedOut;
    while (c.outAt < out.size()) {
        const ssize_t n = ::send(c.fd, out.data() + c.outAt, out.size() - c.outAt, MSG_NOSIGNAL);
        if (n > 0) {
            c.outAt += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::Blocked;
        return Sent::Broken;
    }
    c.outAt = 0;
    c.out.clear();
    c.fixedOut = {};
    letGoLarge(c.out);
    return Sent::Done;
}

// The reply pipe of the connection's last job, when nothing but the connection holds it any
// more and it is as new (open and empty): a pipe nobody else can reach serves the next job as
// well as a new one, without the cost of making one for every request.
Ref<Pipe> reusableReplyPipe(const LoopConnection& c) {
    const Ref<Pipe>& p = c.replyPipe;
    if (!p || p->refCount() != 1 || p->isClosed() || p->len() != 0) return nullptr;
    return p;
}

// Once in the pipe the job is the handler's alone.
QueueStatus offer(LoopConnection& c, Pipe& requestPipe) {
    Value job = Value::of(c.ticket->job);
    const QueueStatus status = requestPipe.tryPush(job);
    if (status == QueueStatus::Ok) c.ticket->job = nullptr;
    return status;
}

} // namespace

void ConnectionLoop::readable(LoopConnection& c) {
    // Large enough that a body the loop reads comes in a few calls.
    char chunk[65536];
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.requestBegun = true;
            c.in.append(chunk, static_cast<size_t>(n));
            got += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < sizeof chunk || got >= kReadShare) break;
            continue;
        }
        if (n == 0) {
            c.ended = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return close(c);
    }
    // A body that comes, however slowly, keeps its connection.
    if (got > 0 && c.phase == LoopConnection::Phase::Body)
        c.deadline = Clock::now() + state_.timeouts().body;
    serveInput(c);
}

void ConnectionLoop::serveInput(LoopConnection& c) {
    while (frameRequest(c))
        if (!dispatch(c)) return;
}

bool ConnectionLoop::frameRequest(LoopConnection& c) {
    if (!c.pending) {
        if (c.in.empty()) {
            waitForRequest(c);
            return false;
        }
        if (!startRequest(c)) return false;
    }
    PendingRequest& p = *c.pending;
    p.used += p.body.take(std::string_view(c.in).substr(p.used));
    switch (p.body.state()) {
    case BodyReader::State::Done:
        return true;
    case BodyReader::State::Malformed:
        respond(c, unreadableBody(p.body.why()), false, false, 1);
        return false;
    case BodyReader::State::More:
        break;
    }
    // A client that ends its side before its body is whole may still read the answer.
    if (c.ended) {
        respond(c, unreadableBody("unexpected end of stream"), false, false, 1);
    } else if (c.in.size() - p.headLength > (p.head.chunked ? kLoopChunks : kLoopBody)) {
        toThread(c);
    } else {
        watch(c, EPOLLIN);
    }
    return false;
}

bool ConnectionLoop::startRequest(LoopConnection& c) {
    // The head's time runs from its first byte, however it comes.
    if (c.phase != LoopConnection::Phase::Head) {
        leaveIdle(c);
        c.phase = LoopConnection::Phase::Head;
        c.deadline = Clock::now() + state_.timeouts().head;
    }
    HeadScan scan = scanRequestHead(c.in);
    if (scan.refusal) {
        respond(c, std::move(*scan.refusal), false, false, 1);
        return false;
    }
    if (scan.length == 0) {
        if (c.ended)
            close(c);
        else
            watch(c, EPOLLIN);
        return false;
    }
    RequestHead head;
    if (HeadVerdict v = parseRequestHead(std::string_view(c.in).substr(0, scan.length), head)) {
        respond(c, replyPlain(v.status, v.why, true), false, false, 1);
        return false;
    }
    if (head.lengthOverflows || head.contentLength > kMaxRequestBody) {
        respond(c, replyPlain(413, "HttpListener: request body too large", true),
            head.method == "HEAD", false, head.minor);
        return false;
    }
    // A request with waits of its own goes to a thread, which reads it again from its first
    // byte.
    if ((head.expectContinue && (head.chunked || head.contentLength > 0))
        || head.contentLength > kLoopBody) {
        toThread(c);
        return false;
    }
    // The request's bytes stay until its body is whole: room for all of them at once spares
    // the copies of a buffer that grows as they come.
    c.in.reserve(scan.length + static_cast<size_t>(head.contentLength));
    BodyReader body(head);
    c.pending.emplace(PendingRequest {std::move(head), scan.length, std::move(body), scan.length});
    c.phase = LoopConnection::Phase::Body;
    c.deadline = Clock::now() + state_.timeouts().body;
    return true;
}

bool ConnectionLoop::dispatch(LoopConnection& c) {
    PendingRequest p = std::move(*c.pending);
    c.pending.reset();
    c.in.erase(0, p.used);
    letGoLarge(c.in);
    const bool headRequest = p.head.method == "HEAD";
    const bool keepAlive = p.head.keepAlive;
    const int minor = p.head.minor;
    state_.exchangeBegins();
    c.counted = true;
    if (state_.stopping() || released_)
        return respond(c, replyPlain(503, kStoppingText, true), headRequest, keepAlive, minor);
    std::variant<Reply, Handover> routed;
    try {
        Exchange x {std::move(p.head), c.peer, p.body.takeBody()};
        routed = routeExchange(state_, x, reusableReplyPipe(c));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        routed = replyPlain(500, std::string("HttpListener: ") + e.what(), true);
    }
    if (Reply* r = std::get_if<Reply>(&routed))
        return respond(c, std::move(*r), headRequest, keepAlive, minor);
    if (!c.ticket) c.ticket = std::make_unique<ReplyTicket>(*this, c.id);
    ReplyTicket& t = *c.ticket;
    t.headRequest = headRequest;
    t.keepAlive = keepAlive;
    t.minor = minor;
    return handOver(c, std::get<Handover>(routed));
}

// The job goes into its route's pipe with the connection's ticket as the receiver of its reply
// pipe; from then on the connection waits for the ticket's post.
bool ConnectionLoop::handOver(LoopConnection& c, Handover& h) {
    ReplyTicket& t = *c.ticket;
    t.job = h.job;
    t.res = h.job->res;
    t.bytes.clear();
    t.broken = false;
    h.job->replyReceiver = &t;
    c.replyPipe = h.job->reply;
    c.phase = LoopConnection::Phase::Waiting;
    c.ticketOut = true;
    {
        std::lock_guard lock(mu_);
        ticketsOut_++;
    }
    c.replyPipe->setReceiver(&t);
    pushJob(c, h.requestPipe);
    return false;
}

// A full pipe does not hold up the loop: the job waits behind the others waiting for room in
// that pipe and is offered again when a reply comes back (its handler took a job) or, failing
// that, a moment later.
void ConnectionLoop::pushJob(LoopConnection& c, const Ref<Pipe>& requestPipe) {
    auto parked = parked_.find(requestPipe.get());
    const QueueStatus status
        = parked == parked_.end() ? offer(c, *requestPipe) : QueueStatus::WouldBlock;
    if (status == QueueStatus::Ok) return;
    // A closed request pipe abandons the exchange: the connection closes without a reply.
    if (status != QueueStatus::WouldBlock) return close(c);
    if (parked == parked_.end())
        parked = parked_.emplace(requestPipe.get(), Parked {requestPipe, {}}).first;
    parked->second.ids.push_back(c.id);
    c.parkedOn = requestPipe.get();
}

void ConnectionLoop::retryParked() {
    for (auto it = parked_.begin(); it != parked_.end();) {
        Parked& q = it->second;
        while (!q.ids.empty()) {
            LoopConnection* c = find(q.ids.front());
            if (!c || c->parkedOn != q.pipe.get()) {
                q.ids.pop_front();
                continue;
            }
            QueueStatus status = QueueStatus::WouldBlock;
            bool offered = false;
            guarded(c->id, [&] {
                status = offer(*c, *q.pipe);
                offered = true;
            });
            // A failed offer has answered its connection, which waits here no longer.
            if (offered && status == QueueStatus::WouldBlock) break;
            q.ids.pop_front();
            if (!offered) continue;
            c->parkedOn = nullptr;
            if (status != QueueStatus::Ok) close(*c);
        }
        it = q.ids.empty() ? parked_.erase(it) : std::next(it);
    }
}

bool ConnectionLoop::withdraw(LoopConnection& c) {
    if (!c.replyPipe->withdrawReceiver(c.ticket.get())) return false;
    c.ticketOut = false;
    c.ticket->job = nullptr;
    c.ticket->res = nullptr;
    c.parkedOn = nullptr;
    std::lock_guard lock(mu_);
    --ticketsOut_;
    return true;
}

void ConnectionLoop::release() {
    released_ = true;
    parked_.clear();
    for (auto it = connections_.begin(); it != connections_.end();) {
        // The next first: an answer closes only its own connection.
        LoopConnection& c = *(it++)->second;
        if (!c.ticketOut || !withdraw(c)) continue;
        guarded(c.id, [this, &c] {
            respond(c, replyPlain(503, kStoppingText, true), c.ticket->headRequest, false,
                c.ticket->minor);
        });
    }
}

// A handler's reply, back from its thread.
void ConnectionLoop::posted(ReplyTicket& t) {
    if (t.orphaned) {
        delete &t;
        return;
    }
    LoopConnection* c = find(t.connection);
    if (!c || c->ticket.get() != &t || !c->ticketOut) return;
    c->ticketOut = false;
    if (t.broken) return failed(*c);
    c->out = std::move(t.bytes);
    c->outAt = 0;
    c->closeAfter = t.closeAfter;
    if (startWrite(*c)) serveInput(*c);
}

bool ConnectionLoop::respond(
    LoopConnection& c, Reply&& r, bool headRequest, bool keepAlive, int minor) {
    c.closeAfter = settleConnection(r, keepAlive, minor, state_.stopping());
    c.out = replyBytes(r, c.closeAfter, headRequest);
    c.outAt = 0;
    return startWrite(c);
}

void ConnectionLoop::respondFixed(LoopConnection& c, std::string_view bytes) {
    c.fixedOut = bytes;
    c.outAt = 0;
    c.closeAfter = true;
    startWrite(c);
}

bool ConnectionLoop::startWrite(LoopConnection& c) {
    switch (sendSome(c)) {
    case Sent::Done:
        written(c);
        if (!c.closeAfter) return true;
        linger(c);
        return false;
    case Sent::Blocked:
        c.phase = LoopConnection::Phase::Writing;
        c.deadline = Clock::now() + state_.timeouts().write;
        watch(c, EPOLLOUT);
        return false;
    case Sent::Broken:
        close(c);
        return false;
    }
    return false;
}

void ConnectionLoop::writable(LoopConnection& c) {
    const size_t before = c.outAt;
    switch (sendSome(c)) {
    case Sent::Done:
        written(c);
        if (c.closeAfter) return linger(c);
        return serveInput(c);
    case Sent::Blocked:
        if (c.outAt != before) c.deadline = Clock::now() + state_.timeouts().write;
        return watch(c, EPOLLOUT);
    case Sent::Broken:
        return close(c);
    }
}

void ConnectionLoop::written(LoopConnection& c) {
    endExchange(c);
    c.served = true;
    c.requestBegun = false;
}

void ConnectionLoop::endExchange(LoopConnection& c) {
    if (!c.counted) return;
    c.counted = false;
    state_.exchangeEnds();
}

} // namespace orvek::services
