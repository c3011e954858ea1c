// What a connection of the listener receives, framed as its event loop frames it: each head
// found and read, then the body it declares (a length, or chunks and a trailer) taken off the
// bytes in as many pieces as they come, one pipelined request after another, until a request is
// refused or the stream ends. The input after its first byte is read twice, whole and in pieces
// whose sizes the first byte chooses; both must frame the same requests with the same bodies,
// since a client may split its bytes anywhere.
#include "services/http_framing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace orvek::services;

class Connection {
public:
    void receive(std::string_view bytes) {
        in_.append(bytes);
        frame();
    }
    void end() {
        ended_ = true;
        frame();
    }
    // What was framed: one line per request, and how the stream ended.
    const std::vector<std::string>& events() const { return events_; }

private:
    struct Pending {
        RequestHead head;
        BodyReader body;
        size_t used;
    };

    void close(std::string why) {
        events_.push_back(std::move(why));
        closed_ = true;
    }

    // Reads the head at the front of the bytes: false when there is none yet or it is refused.
    bool startRequest() {
        HeadScan scan = scanRequestHead(in_);
        if (scan.refusal) {
            // Told as a refused head is: its status and its text without the line feed.
            const Reply& r = *scan.refusal;
            close(std::to_string(r.status) + " " + r.body.substr(0, r.body.size() - 1));
            return false;
        }
        if (scan.length == 0) {
            if (ended_) close("head cut off");
            return false;
        }
        RequestHead head;
        if (HeadVerdict v = parseRequestHead(std::string_view(in_).substr(0, scan.length), head)) {
            close(std::to_string(v.status) + " " + v.why);
            return false;
        }
        if (head.lengthOverflows || head.contentLength > kMaxRequestBody) {
            close("body too large");
            return false;
        }
        BodyReader body(head);
        pending_.emplace(Pending {std::move(head), std::move(body), scan.length});
        return true;
    }

    void served(Pending& p) {
        const std::vector<uint8_t> body = p.body.takeBody();
        if (p.body.tooLarge() && !body.empty()) std::abort();
        if (body.size() > kMaxRequestBody) std::abort();
        if (!p.head.chunked && !p.body.tooLarge() && body.size() != p.head.contentLength)
            std::abort();
        events_.push_back(p.head.method + " " + p.head.target + " "
            + std::string(body.begin(), body.end()) + (p.body.tooLarge() ? " (too large)" : ""));
        in_.erase(0, p.used);
        pending_.reset();
    }

    void frame() {
        while (!closed_) {
            if (!pending_) {
                if (in_.empty()) return;
                if (!startRequest()) return;
            }
            Pending& p = *pending_;
            const size_t used = p.body.take(std::string_view(in_).substr(p.used));
            if (used > in_.size() - p.used) std::abort();
            p.used += used;
            switch (p.body.state()) {
            case BodyReader::State::Done:
                served(p);
                break;
            case BodyReader::State::Malformed:
                close("400 " + std::string(p.body.why()));
                return;
            case BodyReader::State::More:
                if (ended_) close("body cut off");
                return;
            }
        }
    }

    std::string in_;
    bool ended_ = false;
    bool closed_ = false;
    std::optional<Pending> pending_;
    std::vector<std::string> events_;
};

std::vector<std::string> frameAll(std::string_view stream, uint32_t seed) {
    Connection c;
    if (seed == 0) {
        c.receive(stream);
    } else {
        // Piece sizes from 1 to 64 bytes, drawn from the seed.
        while (!stream.empty()) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const size_t n = std::min<size_t>(stream.size(), 1 + seed % 64);
            c.receive(stream.substr(0, n));
            stream.remove_prefix(n);
        }
    }
    c.end();
    return c.events();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint32_t seed = data[0] | 0x100u;
    const std::vector<std::string> whole = frameAll(stream, 0);
    const std::vector<std::string> pieces = frameAll(stream, seed);
    if (whole == pieces) return 0;
    // What each reading framed, for the finding's report.
    for (const auto* events : {&whole, &pieces}) {
        std::fprintf(stderr, events == &whole ? "whole:\n" : "in pieces:\n");
        for (const std::string& e : *events)
            std::fprintf(stderr, "  %s\n", e.c_str());
    }
    std::abort();
}
