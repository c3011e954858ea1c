// Framing on the wire: the end of a head, the body it declares, and the bytes of a reply.
#include "services/http_framing.h"

#include "kernel/format.h"
#include "services/http_header.h"

#include <algorithm>
#include <ctime>

namespace orvek::services {

namespace {

// Turns the bytes of an HTTP/1 connection into framed requests, and replies into bytes, without
// touching a socket. scanRequestHead is asked again as the buffer grows, until it gives a head
// length or a refusal. A BodyReader built from the head is then fed the bytes after it through
// take, until its state leaves More. On the way out, settleConnection must run before replyBytes,
// since it may still add a field and its answer is the close argument replyBytes needs.
struct Reason {
    unsigned status;
    std::string_view phrase;
};

// Searched from front to back by reasonPhrase, so the order is only for the reader.
constexpr Reason kReasons[] = {{100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"},
    {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {422, "Unprocessable Content"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}};

std::string_view reasonPhrase(unsigned status) {
    for (const Reason& r : kReasons)
        if (r.status == status) return r.phrase;
    // An unlisted status still gives a well-formed status line, because replyBytes writes the
    // space before the phrase itself: "HTTP/1.1 418 " and the line end.
    return "";
}

// The Date field's value for now, made again only when the second changes.
const std::string& dateNow() {
    // Indexed by tm_wday, where 0 is Sunday. Fixed English names keep the process locale out of
    // the field.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // One cache per thread needs no lock, and the returned reference holds its text until the same
    // thread calls again in a later second.
    thread_local time_t last = 0;
    thread_local std::string text;
    const time_t now = time(nullptr);
    // The empty check covers the first call, when last is still its initial 0 and not a time that
    // was formatted.
    if (now != last || text.empty()) {
        tm t {};
        gmtime_r(&now, &t);
        text = format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
            kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        // Set after the text is made, so that a format that throws leaves the old second in place
        // and the next call tries again.
        last = now;
    }
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void skipBlanks(std::string_view& s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
}

// Takes a token off the front of the text: false when none begins it.
bool takeToken(std::string_view& s) {
    size_t n = 0;
    // Tests one byte at a time with the header name rule. "name=x" stops at "=" with n at 4; with
    // n at 0 the text is left as it was, which lets validChunkExtensions try takeQuoted on it
    // next.
    while (n < s.size() && validHeaderFieldName(s.substr(n, 1)))
        n++;
    s.remove_prefix(n);
    return n > 0;
}

// Takes a quoted string off the front of the text: false when it is not one.
bool takeQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') return false;
    for (size_t i = 1; i < s.size(); i++) {
        // Unsigned, so that bytes from 0x80 up are not taken for control bytes where char is
        // signed.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // Steps onto the escaped byte, so an escaped quote does not end the string: in "a\"b"
            // the quote at index 3 is passed over and the one at index 5 closes it. A backslash
            // with nothing after it fails.
            if (++i == s.size()) return false;
            const auto escaped = static_cast<unsigned char>(s[i]);
            if ((escaped < 0x20 && escaped != '\t') || escaped == 0x7f) return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return false;
}

// The extensions after a chunk's size: each ";" name and an optional "=" value, a token or a
// quoted string, with blanks allowed only around ";" and "=" and none at the end.
bool validChunkExtensions(std::string_view ext) {
    while (!ext.empty()) {
        skipBlanks(ext);
        // Blanks at the very end fail here: the loop was entered because text was left, and
        // skipping the blanks leaves none.
        if (ext.empty() || ext.front() != ';') return false;
        ext.remove_prefix(1);
        skipBlanks(ext);
        if (!takeToken(ext)) return false;
        // Looks past the blanks on a copy. Without an "=" the copy is dropped, and the next round
        // skips the same blanks and demands a ";".
        std::string_view after = ext;
        skipBlanks(after);
        if (!after.empty() && after.front() == '=') {
            after.remove_prefix(1);
            skipBlanks(after);
            if (!takeToken(after) && !takeQuoted(after)) return false;
            ext = after;
        }
    }
    return true;
}

} // namespace

Reply replyPlain(unsigned status, std::string_view text, bool close) {
    Reply r {status,
        {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
        std::string(text), close};
    // Part of the body, so replyBytes counts it in the Content-Length.
    r.body.push_back('\n');
    return r;
}

Reply unreadableBody(std::string_view why) {
    // Closes because, once the body's framing is lost, nothing tells where the next request
    // begins.
    return replyPlain(400, std::string("HttpInReq: read body: ").append(why), true);
}

std::string replyBytes(const Reply& r, bool close, bool headRequest) {
    // Statuses 1xx, 204 and 304 get neither a length nor a body. A HEAD reply loses only its body:
    // its Content-Length still gives the size of the body held in the reply.
    const bool noLength = r.status < 200 || r.status == 204 || r.status == 304;
    const bool withBody = !headRequest && !noLength;
    std::string out;
    out.reserve(256 + (withBody ? r.body.size() : 0));
    out.append("HTTP/1.1 ").append(std::to_string(r.status)).append(" ");
    out.append(reasonPhrase(r.status)).append("\r\n");
    bool dated = false;
    for (const auto& [key, value] : r.headers) {
        out.append(key).append(": ").append(value).append("\r\n");
        // Only this exact spelling keeps the generated Date out.
        dated = dated || key == "Date";
    }
    if (!dated) out.append("Date: ").append(dateNow()).append("\r\n");
    if (!noLength)
        out.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
    // The argument decides here, not r.close, which counts only through settleConnection.
    if (close) out.append("Connection: close\r\n");
    out.append("\r\n");
    if (withBody) out.append(r.body);
    return out;
}

HeadScan scanRequestHead(std::string_view buffered) {
    const size_t headLength = requestHeadLength(buffered);
    const size_t lf = buffered.find('\n');
    // A buffer over the limit is not enough by itself, as body bytes may follow a short head.
    // Either the whole head is too long, or no end has been found in more than the limit.
    if (headLength > kMaxRequestHead || (headLength == 0 && buffered.size() > kMaxRequestHead)) {
        return {0,
            lf < kMaxRequestHead
                ? replyPlain(431, "HttpListener: request header fields too large", true)
                : replyPlain(414, "HttpListener: request target too long", true)};
    }
    // Returns before the check below, so the request line of a head that is already whole is not
    // judged here.
    if (headLength != 0) return {headLength, std::nullopt};
    // A request line that is wrong is answered as soon as it is whole.
    if (lf != std::string_view::npos) {
        if (HeadVerdict v = checkRequestLine(buffered))
            return {0, replyPlain(v.status, v.why, true)};
    }
    // Length 0 and no refusal: the caller has to read more and ask again.
    return {};
}

bool settleConnection(Reply& r, bool keepAlive, int minor, bool stopping) {
    const bool close = r.close || !keepAlive || stopping;
    // An HTTP/1.0 client keeps the connection only when the reply says so.
    if (!close && minor == 0) r.headers.emplace_back("Connection", "keep-alive");
    return close;
}

BodyReader::BodyReader(const RequestHead& head)
    : chunked_(head.chunked)
    , step_(head.chunked ? Step::SizeLine : Step::Data)
    , left_(head.chunked ? 0 : head.contentLength) {
    // The cap keeps a large declared length from reserving more than a body may hold. A chunked
    // body declares no size and grows as it comes.
    if (!chunked_) body_.reserve(static_cast<size_t>(std::min<uint64_t>(left_, kMaxRequestBody)));
    // With nothing to wait for, the reader is done before take is called. A chunked body is done
    // only at the empty line after its last chunk.
    if (!chunked_ && left_ == 0) state_ = State::Done;
}

void BodyReader::fail(std::string_view why) noexcept {
    state_ = State::Malformed;
    // Only the view is stored, so the text must outlive the reader; the callers here pass
    // literals.
    why_ = why;
}

void BodyReader::keep(std::string_view bytes) {
    if (tooLarge_) return;
    // A body of exactly 16777216 bytes is kept; one byte more drops it all.
    if (body_.size() + bytes.size() > kMaxRequestBody) {
        tooLarge_ = true;
        // Swapping with an empty vector gives the memory back, which clear would not. From here on
        // takeBody gives an empty body, so tooLarge has to be asked.
        std::vector<uint8_t>().swap(body_);
        return;
    }
    body_.insert(body_.end(), bytes.begin(), bytes.end());
}

bool BodyReader::takeLine(std::string_view bytes, size_t& used, std::string_view& line) {
    const std::string_view rest = bytes.substr(used);
    // Resumes where the last search ended, so a line that comes in small pieces is not searched
    // from its start each time. This needs the caller to offer the unused bytes again, with the
    // new ones behind them.
    const size_t lf = rest.find('\n', scanned_);
    // Too long whether its end has come or not, so that the bytes' pieces do not matter.
    if (std::min(lf, rest.size()) > kMaxRequestHead) {
        fail(step_ == Step::Trailer ? "trailer fields too large" : "chunk line too long");
        return false;
    }
    if (lf == std::string_view::npos) {
        scanned_ = rest.size();
        return false;
    }
    scanned_ = 0;
    used += lf + 1;
    line = rest.substr(0, lf);
    // A line may end in a bare line feed as well as in CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

void BodyReader::sizeLine(std::string_view line) {
    size_t digits = 0;
    uint64_t size = 0;
    for (; digits < line.size(); digits++) {
        const char c = line[digits];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            break;
        // Fifteen digits already pass any body this reader keeps.
        if (digits == 15) return fail("malformed chunk size");
        // At most 15 digits get here, 60 bits, so this cannot overflow. For "1a;x=y" size goes 1,
        // then 26, and ";x=y" is left for the extension check.
        size = size * 16 + static_cast<uint64_t>(v);
    }
    if (digits == 0 || !validChunkExtensions(line.substr(digits)))
        return fail("malformed chunk size");
    left_ = size;
    // A chunk of size 0 is the last one and has no data, so what follows is the trailer.
    step_ = size == 0 ? Step::Trailer : Step::Data;
}

void BodyReader::trailerLine(std::string_view line) {
    if (line.empty()) {
        state_ = State::Done;
        return;
    }
    // Adds up over the lines, since takeLine limits only each single line. The fields are checked
    // and then dropped.
    trailerBytes_ += line.size();
    if (trailerBytes_ > kMaxRequestHead) return fail("trailer fields too large");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !validHeaderFieldName(line.substr(0, colon)))
        return fail("malformed trailer field");
    std::string_view value = line.substr(colon + 1);
    skipBlanks(value);
    while (!value.empty() && isBlank(value.back()))
        value.remove_suffix(1);
    if (!validHeaderFieldValue(value)) fail("malformed trailer field");
}

size_t BodyReader::take(std::string_view bytes) {
    size_t used = 0;
    std::string_view line;
    // Stops at Done without touching the bytes behind the body, which may begin the next request.
    // "3\r\nabc\r\n0\r\n\r\n" passes through SizeLine, Data, DataEnd, SizeLine and Trailer, and
    // uses 13 bytes.
    while (state_ == State::More) {
        const std::string_view rest = bytes.substr(used);
        switch (step_) {
        case Step::Data: {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, rest.size()));
            keep(rest.substr(0, n));
            used += n;
            left_ -= n;
            if (left_ > 0) return used;
            // A body with a length ends here; the step set next matters only for chunks.
            if (!chunked_) state_ = State::Done;
            step_ = Step::DataEnd;
            break;
        }
        case Step::DataEnd:
            // The chunk's data must end its line: anything else there means the chunk is
            // longer than its size says.
            if (rest.empty() || (rest[0] == '\r' && rest.size() < 2)) return used;
            if (rest[0] == '\n') {
                used += 1;
            } else if (rest[0] == '\r' && rest[1] == '\n') {
                used += 2;
            } else {
                fail("chunk data longer than its size");
                break;
            }
            step_ = Step::SizeLine;
            break;
        case Step::SizeLine:
            // False means either an unfinished line or a failure; the caller tells them apart by
            // the state.
            if (!takeLine(bytes, used, line)) return used;
            sizeLine(line);
            break;
        case Step::Trailer:
            if (!takeLine(bytes, used, line)) return used;
            trailerLine(line);
            break;
        }
    }
    return used;
}

} // namespace orvek::services
