// What the embedding tests share: host byte streams over strings, and a persistent session
// opened through the embedding interface.
#pragma once

#include "session/embedding.h"
#include "text/stream_providers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace orvek::embed_test {

// Hands out a fixed text once, in pieces no larger than the caller's buffer. It has no lock, so
// one reader at a time may use it.
class StringSource : public RunPipeReader {
public:
    explicit StringSource(std::string text)
        : text_(std::move(text)) { }
    IoResult read(char* buf, size_t len) override {
        const size_t n = std::min(len, text_.size() - off_);
        // A read into an empty buffer is not taken for the end of the text: the end flag needs a
        // non-zero len.
        if (n == 0) return {0, len != 0, nullptr};
        std::memcpy(buf, text_.data() + off_, n);
        off_ += n;
        return {n, false, nullptr};
    }
    Error close() override {
        closed = true;
        return nullptr;
    }
    std::atomic<bool> closed {false};

private:
    std::string text_;
    size_t off_ = 0;
};

class StringSink : public ByteSink {
public:
    IoResult write(const char* buf, size_t len) override {
        std::lock_guard lock(mu_);
        text_.append(buf, len);
        return {len, false, nullptr};
    }
    bool canClose() const override { return true; }
    Error close() override {
        closed = true;
        return nullptr;
    }
    // Copies under the lock, so a test may look while another thread still writes.
    std::string text() const {
        std::lock_guard lock(mu_);
        return text_;
    }
    std::atomic<bool> closed {false};

private:
    mutable std::mutex mu_;
    std::string text_;
};

// A failed opening is recorded but does not stop the test; the empty ApiSession returned then
// answers with its nil Session errors.
inline ApiSession openSession(SessionOptions options = {SessionKind::Local, true, 0}) {
    auto s = newApiSession(options);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error()->text());
    return s.ok() ? std::move(s).value() : ApiSession();
}

// Gives a null error a text of its own, so a failed comparison shows the unexpected error's
// message.
inline std::string errText(const Error& e) {
    return e ? e->text() : std::string("<none>");
}

} // namespace orvek::embed_test
