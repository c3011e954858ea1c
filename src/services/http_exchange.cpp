// The exchange: a lane from the pool, the request's options, the transfer driven on the calling
// thread until it ends or the run is broken, and the response gathered by the callbacks.
#include "services/http_exchange.h"

#include "kernel/collector_gate.h"
#include "kernel/version.h"
#include "services/curl_lanes.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace orvek::services {

namespace {

constexpr const char* kUserAgent = "orvek-pi/" ORVEK_VERSION;

// Headers the HTTP layer writes itself from the URL and the body; a program's own are dropped.
constexpr std::string_view kLayerHeaders[]
    = {"Host", "Content-Length", "Transfer-Encoding", "Trailer"};

bool isRedirectStatus(int32_t s) {
    return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// What the callbacks gather while one transfer runs.
struct Transfer {
    const PreparedHttpReq& req;
    std::stop_token stop;
    HttpHeader header;
    std::vector<uint8_t> body;
    int32_t blockStatus = 0;
    bool inBlock = false;
    bool locationSeen = false;
    std::string lastKey;
    // The headers of the response that the body belongs to have all come.
    bool finalHeaders = false;
    bool tooLarge = false;
    // A request body that failed to read: its text, or an exception that is not a fault.
    std::string bodyReadError;
    std::exception_ptr bodyReadException;
    char errorText[CURL_ERROR_SIZE] = {};
};

std::string_view trimHeaderSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (
        !s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Each block of header lines starts with a status line; a new block (a redirect's target, a
// final answer after "100 Continue") replaces what the last one gave. Lines after the final
// block are trailers, not headers.
void takeHeaderLine(Transfer& t, std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        t.header.clear();
        t.inBlock = true;
        t.locationSeen = false;
        t.lastKey.clear();
        const size_t sp = line.find(' ');
        t.blockStatus = sp == std::string_view::npos
            ? 0
            : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        return;
    }
    if (!t.inBlock) return;
    const std::string_view body = trimHeaderSpace(line);
    if (body.empty()) {
        t.inBlock = false;
        const bool interim = t.blockStatus >= 100 && t.blockStatus < 200;
        if (!interim && !(isRedirectStatus(t.blockStatus) && t.locationSeen)) t.finalHeaders = true;
        return;
    }
    // A folded line continues the value before it.
    if (line.front() == ' ' || line.front() == '\t') {
        if (!t.lastKey.empty()) t.header.extendLast(t.lastKey, body);
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    t.lastKey = canonicalHeaderKey(trimHeaderSpace(line.substr(0, colon)));
    if (t.lastKey == "Location") t.locationSeen = true;
    t.header.add(t.lastKey, std::string(trimHeaderSpace(line.substr(colon + 1))));
}

size_t onHeader(char* buf, size_t size, size_t n, void* user) {
    takeHeaderLine(*static_cast<Transfer*>(user), std::string_view(buf, size * n));
    return size * n;
}

size_t onBody(char* buf, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * n;
    t.finalHeaders = true;
    if (t.body.size() + len > kMaxResponseBody) {
        t.tooLarge = true;
        return 0;
    }
    t.body.insert(
        t.body.end(), reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
    return len;
}

// A language stream may raise a fault; it must not cross the library's frames, so it is kept
// and the transfer aborted.
size_t onRead(char* buf, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        IoResult r = t.req.body->read(buf, size * n);
        if (r.n > 0) return r.n;
        if (r.err) {
            t.bodyReadError = r.err->text();
            return CURL_READFUNC_ABORT;
        }
        return 0;
    } catch (const Fault& f) {
        t.bodyReadError = f.message();
    } catch (...) {
        t.bodyReadException = std::current_exception();
    }
    return CURL_READFUNC_ABORT;
}

int onSeek(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || !t.req.body->rewindTo(offset)) return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Owns the header lines handed to the library for one transfer.
struct HeaderLines {
    curl_slist* list = nullptr;
    ~HeaderLines() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (curl_slist* l = curl_slist_append(list, line.c_str())) list = l;
    }
};

// The program's headers, then the layer's own settings that differ from the library's: no
// form Content-Type on a body, no "Expect: 100-continue", chunks for a body of unknown length.
void buildHeaderLines(const PreparedHttpReq& req, bool sendsBody, HeaderLines& lines) {
    for (const auto& [key, values] : req.header.byKey()) {
        bool layer = false;
        for (std::string_view h : kLayerHeaders)
            layer = layer || key == h;
        if (layer) continue;
        // "Name;" is the library's way of sending a header with an empty value.
        for (const std::string& v : values)
            lines.add(v.empty() ? key + ";" : key + ": " + v);
    }
    if (sendsBody && !req.header.has("Content-Type")) lines.add("Content-Type:");
    if (!req.header.has("Expect")) lines.add("Expect:");
    if (sendsBody && req.body && req.body->remaining() < 0) lines.add("Transfer-Encoding: chunked");
}

void setTimeLimit(CURL* h, int32_t timeoutS) {
    if (timeoutS <= 0) return;
    constexpr int32_t kMostMs = std::numeric_limits<int32_t>::max() / 1000;
    if (timeoutS <= kMostMs)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutS) * 1000L);
    else
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeoutS));
}

// The method and the body: GET and HEAD by the library's own modes, every other method with a
// body (POST, PUT and PATCH always have one, perhaps empty) as a post under its own name, the
// rest as a bare custom method.
bool setMethodAndBody(CURL* h, const PreparedHttpReq& req, Transfer& t) {
    const std::string& m = req.method;
    if (m == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        return false;
    }
    const bool sendsBody = req.body || m == "POST" || m == "PUT" || m == "PATCH";
    if (!sendsBody) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (m != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
        return false;
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (req.body) {
        req.body->mark();
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
        const int64_t left = req.body->remaining();
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(left));
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    return true;
}

// Whether this transfer asks for gzip itself, and so decodes it.
bool setOptions(CURL* h, const PreparedHttpReq& req, Transfer& t, HeaderLines& lines) {
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, curlShare());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBody));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errorText);
    setTimeLimit(h, req.timeoutS);
    if (const char* roots = std::getenv("SSL_CERT_FILE"); roots && *roots)
        curl_easy_setopt(h, CURLOPT_CAINFO, roots);
    if (!req.header.has("User-Agent")) curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    // As the layer's peers do, no gzip is asked for a HEAD or a range, whose bodies it could
    // not decode.
    const bool asksGzip
        = !req.header.has("Accept-Encoding") && !req.header.has("Range") && req.method != "HEAD";
    if (asksGzip)
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    else
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    const bool sendsBody = setMethodAndBody(h, req, t);
    buildHeaderLines(req, sendsBody, lines);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.list);
    return asksGzip;
}

// Drives the transfer until it ends or the token stops; a stop wakes the wait at once.
CURLcode drive(CurlLane& lane, const std::stop_token& stop, bool& stopped) {
    std::stop_callback wake(stop, [multi = lane.multi] { curl_multi_wakeup(multi); });
    for (;;) {
        int running = 0;
        if (curl_multi_perform(lane.multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        if (running == 0) break;
        if (stop.stop_requested()) {
            stopped = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        CURLMcode polled = CURLM_OK;
        {
            const StoppedWait waiting;
            polled = curl_multi_poll(lane.multi, nullptr, 0, 1000, nullptr);
        }
        if (polled != CURLM_OK) return CURLE_FAILED_INIT;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(lane.multi, &left)) {
        if (msg->msg == CURLMSG_DONE) return msg->data.result;
    }
    return CURLE_FAILED_INIT;
}

Error failure(const Transfer& t, CURLcode code, bool stopped) {
    if (!t.bodyReadError.empty()) return makeError(t.bodyReadError);
    if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return errorf("failed to read response body: %w", makeError("the body exceeds 256 MiB"));
    // The progress callback may see the stop before the driving loop does.
    if (stopped || (code == CURLE_ABORTED_BY_CALLBACK && t.stop.stop_requested()))
        return makeError("interrupted");
    Error reason = makeError(t.errorText[0] ? std::string(t.errorText) : curl_easy_strerror(code));
    if (t.finalHeaders) return errorf("failed to read response body: %w", reason);
    return reason;
}

} // namespace

Outcome<HttpExchangeResult> performExchange(const PreparedHttpReq& req, std::stop_token stop) {
    CurlLane* lane = takeCurlLane();
    if (!lane) return makeError("the HTTP layer could not make a transfer handle");
    Transfer t {req, std::move(stop)};
    HeaderLines lines;
    const bool asksGzip = setOptions(lane->easy, req, t, lines);
    bool stopped = false;
    CURLcode code = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(lane->multi, lane->easy) == CURLM_OK) {
        code = drive(*lane, t.stop, stopped);
        curl_multi_remove_handle(lane->multi, lane->easy);
    }
    long status = 0;
    curl_easy_getinfo(lane->easy, CURLINFO_RESPONSE_CODE, &status);
    // The handle goes back holding no pointer into this frame.
    curl_easy_reset(lane->easy);
    giveCurlLane(lane);
    if (t.bodyReadException) std::rethrow_exception(t.bodyReadException);
    if (code != CURLE_OK) return failure(t, code, stopped);
    if (asksGzip && t.header.has("Content-Encoding")) {
        t.header.erase("Content-Encoding");
        t.header.erase("Content-Length");
    }
    HttpExchangeResult r;
    r.status = static_cast<int32_t>(status);
    r.header = std::move(t.header);
    r.body = std::move(t.body);
    return r;
}

} // namespace orvek::services
