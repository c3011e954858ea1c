// Requests and replies on the wire, as the event loop and the connection threads both frame
// them: where a request head ends, the body it declares read off the bytes in as many pieces
// as they come (a length, or chunks and their trailer, read strictly), whether the connection
// goes on after a reply, the bytes of a reply, and how much of a buffer a connection keeps
// between requests.
#pragma once

#include "services/http_request_head.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::services {

// A request body beyond this is refused with 413.
inline constexpr size_t kMaxRequestBody = size_t {16} << 20;
// A request head (request line and fields together) beyond this is refused: with 414 when
// its request line alone does not fit, else with 431. A chunk line and the trailer have the
// same limit.
inline constexpr size_t kMaxRequestHead = size_t {32} << 10;

// A connection's buffer larger than this is let go once used, so that a large request or reply
// does not keep its memory for the rest of the connection.
inline constexpr size_t kKeptBuffer = size_t {64} << 10;

// Lets the buffer's room go when it is larger than kKeptBuffer and what it still holds is not:
// called once a request or reply is done with it, on the loop and on a connection thread.
inline void letGoLarge(std::string& buffer) {
    if (buffer.capacity() > kKeptBuffer && buffer.size() <= kKeptBuffer) buffer.shrink_to_fit();
}

// The reply to a request that an allocation failure cut short: fixed bytes, written without
// asking for memory, that end the connection.
inline constexpr std::string_view kOutOfMemoryReply
    = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 28\r\nConnection: close\r\n\r\n"
      "HttpListener: out of memory\n";
static_assert(kOutOfMemoryReply.size() - kOutOfMemoryReply.find("\r\n\r\n") - 4 == 28);

// A reply that ends a connection is followed by the lingering close: the sending side is shut
// and what the client still sends is read and dropped until it ends its side, sends nothing for
// kLingerQuiet, or kLingerMost has passed, so that the reply is not lost to the reset a close
// with unread bytes makes. A client still sending its body after an early reply goes on sending
// as fast as it can, which on a busy machine may be slowly.
inline constexpr std::chrono::seconds kLingerQuiet {2};
inline constexpr std::chrono::seconds kLingerMost {30};

// What a connection writes for one request. replyBytes adds the Content-Length, a Date unless
// the reply has one and, when the connection is to close, "Connection: close"; HEAD gets no
// body.
struct Reply {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;
    // Close the connection without a reply.
    bool abandon = false;
};

// A reply of the status with the text and a line feed, as text/plain with nosniff; close adds
// "Connection: close".
Reply replyPlain(unsigned status, std::string_view text, bool close);

// The 400 for a body that cannot be read, and why; it closes the connection.
Reply unreadableBody(std::string_view why);

// The status line and fields of a reply and its body as written: no body for HEAD and for the
// statuses that never have one, and no length for those that may not declare one.
std::string replyBytes(const Reply& r, bool close, bool headRequest);

// What the bytes buffered on a connection hold: a whole request head (its length), a refusal
// to answer before closing (a head or request line too long, a request line that is wrong as
// soon as it is whole), or neither yet.
struct HeadScan {
    size_t length = 0;
    std::optional<Reply> refusal;
};
HeadScan scanRequestHead(std::string_view buffered);

// Whether the connection closes after the reply, with the field an HTTP/1.0 client needs to
// keep it added to the reply otherwise.
bool settleConnection(Reply& r, bool keepAlive, int minor, bool stopping);

// The body a head declares, read off the bytes that follow the head in as many pieces as they
// come. Bytes past kMaxRequestBody are framed and dropped, so that the connection stays in step
// with the client for the 413.
class BodyReader {
public:
    enum class State : uint8_t { More, Done, Malformed };

    // A head whose length overflows or passes kMaxRequestBody is refused before its body is
    // read, never given to a reader.
    explicit BodyReader(const RequestHead& head);

    // Takes what it can off the front of the bytes and answers how many it used: a line not
    // yet ended is left for a later call, with more bytes behind it.
    size_t take(std::string_view bytes);
    State state() const noexcept { return state_; }
    // Why the body is malformed, for "HttpInReq: read body: %s".
    std::string_view why() const noexcept { return why_; }
    bool tooLarge() const noexcept { return tooLarge_; }
    std::vector<uint8_t> takeBody() noexcept { return std::move(body_); }

private:
    enum class Step : uint8_t { Data, DataEnd, SizeLine, Trailer };
    void keep(std::string_view bytes);
    // Takes the line that begins the bytes, without its line end: false while it has no end.
    bool takeLine(std::string_view bytes, size_t& used, std::string_view& line);
    void sizeLine(std::string_view line);
    void trailerLine(std::string_view line);
    void fail(std::string_view why) noexcept;

    const bool chunked_;
    Step step_;
    State state_ = State::More;
    bool tooLarge_ = false;
    // The data bytes left: of the length, or of the current chunk.
    uint64_t left_ = 0;
    // How much of a line not yet ended has been searched for its end.
    size_t scanned_ = 0;
    size_t trailerBytes_ = 0;
    std::string_view why_;
    std::vector<uint8_t> body_;
};

} // namespace orvek::services
