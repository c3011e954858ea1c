// The three kinds of request body: a text, a byte list and a stream.
#include "services/http_body.h"

#include <algorithm>
#include <cstring>

namespace orvek::services {

namespace {

// A source over a span of bytes that knows its length, with the position kept across sends.
class SpanBody : public HttpBody {
public:
    int64_t remaining() const override {
        return static_cast<int64_t>(end()) - static_cast<int64_t>(std::min(pos_, end()));
    }
    IoResult read(char* buf, size_t len) override {
        const size_t stop = end();
        if (pos_ >= stop) return {0, true, nullptr};
        const size_t n = copyOut(pos_, buf, std::min(len, stop - pos_));
        pos_ += n;
        return {n, false, nullptr};
    }
    void mark() override { mark_ = pos_; }
    bool rewindTo(int64_t offset) override {
        if (offset < 0 || mark_ + static_cast<size_t>(offset) > end()) return false;
        pos_ = mark_ + static_cast<size_t>(offset);
        return true;
    }

protected:
    // Copies up to n bytes from pos into buf and gives how many it copied.
    virtual size_t copyOut(size_t pos, char* buf, size_t n) const = 0;
    // Where the bytes end now.
    virtual size_t end() const = 0;

private:
    size_t pos_ = 0;
    size_t mark_ = 0;
};

class StringBody final : public SpanBody {
public:
    explicit StringBody(std::string text)
        : text_(std::move(text)) { }

private:
    size_t copyOut(size_t pos, char* buf, size_t n) const override {
        std::memcpy(buf, text_.data() + pos, n);
        return n;
    }
    size_t end() const override { return text_.size(); }
    std::string text_;
};

// Shares the list, read under its guard a piece at a time: a list that has shrunk since the call
// gives what it still holds.
class BytesBody final : public SpanBody {
public:
    explicit BytesBody(Ref<ByteList> list)
        : list_(std::move(list))
        , len_(static_cast<size_t>(list_->len())) { }

private:
    size_t copyOut(size_t pos, char* buf, size_t n) const override {
        return list_->withItems([pos, buf, n](const std::vector<uint8_t>& items) -> size_t {
            if (pos >= items.size()) return 0;
            const size_t got = std::min(n, items.size() - pos);
            std::memcpy(buf, items.data() + pos, got);
            return got;
        });
    }
    size_t end() const override { return std::min(len_, static_cast<size_t>(list_->len())); }
    Ref<ByteList> list_;
    size_t len_;
};

class StreamBody final : public HttpBody {
public:
    explicit StreamBody(std::shared_ptr<ByteSource> reader)
        : reader_(std::move(reader)) { }
    int64_t remaining() const override { return -1; }
    IoResult read(char* buf, size_t len) override { return reader_->read(buf, len); }

private:
    std::shared_ptr<ByteSource> reader_;
};

} // namespace

std::shared_ptr<HttpBody> newStringBody(std::string text) {
    return std::make_shared<StringBody>(std::move(text));
}

std::shared_ptr<HttpBody> newBytesBody(Ref<ByteList> list) {
    return std::make_shared<BytesBody>(std::move(list));
}

std::shared_ptr<HttpBody> newStreamBody(std::shared_ptr<ByteSource> reader) {
    return std::make_shared<StreamBody>(std::move(reader));
}

} // namespace orvek::services
