// Clients of a server on 127.0.0.1 for the listener's tests: a free port, connecting, and
// reading one reply off a connection.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek::services::loopback {

inline sockaddr_in addressOf(int port) {
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A port nobody listens on right now.
inline int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = addressOf(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A connected socket whose reads give up after a minute, or -1.
inline int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = addressOf(port);
    timeval limit {60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool takesConnections(int port) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

inline bool sendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One reply read off the connection: its status and body (by its Content-Length), status 0 when
// the connection ended first. Bytes past the reply are kept in `rest` for the next call.
struct ReadReply {
    int status = 0;
    std::string body;
    // The reply says "Connection: close".
    bool closes = false;
};

inline ReadReply readReply(int fd, std::string& rest) {
    char buf[16384];
    const auto more = [&] {
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.append(buf, static_cast<size_t>(n));
            return true;
        }
    };
    size_t end;
    while ((end = rest.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return {};
    const std::string head = rest.substr(0, end);
    const size_t at = head.find("Content-Length: ");
    const size_t length
        = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
    while (rest.size() < end + 4 + length)
        if (!more()) return {};
    ReadReply r {std::atoi(head.c_str() + 9), rest.substr(end + 4, length),
        head.find("\r\nConnection: close\r\n") != std::string::npos
            || head.ends_with("\r\nConnection: close")};
    rest.erase(0, end + 4 + length);
    return r;
}

// Whether the server closed the connection (rather than the read giving up), dropping what it
// still sends.
inline bool closedByPeer(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return n == 0 || errno == ECONNRESET;
    }
}

// Whether the server closes the connection before the limit passes, dropping what it still
// sends.
inline bool closesWithin(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)))
            continue;
        return n == 0 || errno == ECONNRESET;
    }
}

// A client that goes on sending after a request the server answers before reading it all (an
// early reply), as one still sending a large body does: filler in pieces a moment apart, then
// the reply (bytes read before are in `rest`). Every byte sent must be taken and the connection
// must end without a reset, else a client slower than this one may lose the reply.
struct LateSend {
    ReadReply reply;
    // Every piece was taken: the server neither closed under the client nor reset it.
    bool allTaken = true;
    // The server ended the connection with its side's end, not with a reset.
    bool endedCleanly = false;
};

inline LateSend sendLate(int fd, size_t bytes, std::string& rest) {
    timeval limit {60, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    LateSend r;
    const std::string piece(16384, 'x');
    for (size_t sent = 0; sent < bytes && r.allTaken; sent += piece.size()) {
        r.allTaken = sendText(fd, piece);
        // Slow enough that the sending outlasts a close that waits a fixed time.
        ::usleep(20000);
    }
    r.reply = readReply(fd, rest);
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        r.endedCleanly = n == 0;
        break;
    }
    return r;
}

// Whether the server has closed the connection by now, without waiting.
inline bool closedAlready(int fd) {
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

} // namespace orvek::services::loopback
