// The body of an HttpReq: a one-pass byte source that a send reads from where the last send
// left it. Texts and byte lists know how much is left and can step back within one send (for a
// redirect that repeats the body, or a retry on a fresh connection); streams cannot, and are
// sent in chunks.
#pragma once

#include "collections/list.h"
#include "kernel/spin_lock.h"
#include "text/buffered_io.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvek::services {

class HttpBody {
public:
    virtual ~HttpBody() = default;

    // Holds a body for the length of one send: of two sends of one request at once (from two
    // pips), the second is not taken rather than waiting for the first. No claim is needed
    // without a body.
    class Claim {
    public:
        explicit Claim(HttpBody* body) noexcept
            : held_(body ? std::unique_lock(body->sending_, std::try_to_lock)
                         : std::unique_lock<SpinLock>())
            , taken_(!body || held_.owns_lock()) { }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        bool taken() const noexcept { return taken_; }

    private:
        std::unique_lock<SpinLock> held_;
        bool taken_;
    };

    // What is left to send, or -1 when it is not known.
    virtual int64_t remaining() const = 0;
    // Reads up to len bytes from the position; a read of none is the end, or an error the
    // result carries. May raise a fault from a language stream.
    virtual IoResult read(char* buf, size_t len) = 0;
    // Marks the position where a send begins, and goes back to the mark plus offset; false
    // for a source that cannot go back.
    virtual void mark() { }
    virtual bool rewindTo(int64_t /*offset*/) { return false; }

private:
    SpinLock sending_;
};

// The text's bytes.
std::shared_ptr<HttpBody> newStringBody(std::string text);
// The list's bytes up to its length at the call, read from the list itself at the send.
std::shared_ptr<HttpBody> newBytesBody(Ref<ByteList> list);
// Whatever the host reader yields, to its end.
std::shared_ptr<HttpBody> newStreamBody(std::shared_ptr<ByteSource> reader);

} // namespace orvek::services
