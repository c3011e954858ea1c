// The read routines over buffered readers, and the providers over host byte readers and
// writers: the buffered-reader provider, the host-writer provider, and the host byte readers
// built over a TextRead or a ByteRead.
#include "text/stream_providers.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvek {

namespace {

// One read delivers at most what the buffer holds or what one read of the source gives, so a
// larger count only asks for a buffer that cannot fill: the allocation stops here.
constexpr int32_t kMaxReadBytesChunk = 1 << 24;

class BufioReaderProvider final : public TextReadProvider,
                                  public ByteReadProvider,
                                  public BufferedText {
public:
    BufioReaderProvider(std::shared_ptr<BufferedReader> r, std::string label)
        : r_(std::move(r))
        , label_(std::move(label)) { }
    RuneResult getNextRune() override { return readNextRuneFromBufio(*r_, label_); }
    std::string_view bufferedBytes() override { return r_->bufferedBytes(); }
    void skipBuffered(size_t n) override { r_->skipBuffered(n); }
    ByteResult getNextByte() override { return readNextByteFromBufio(*r_, label_); }
    std::string readBytes(int32_t n) override { return readBytesFromBufio(*r_, label_, n); }

private:
    std::shared_ptr<BufferedReader> r_;
    std::string label_;
};

class IoWriterProvider final : public TextWriteProvider, public Closeable {
public:
    explicit IoWriterProvider(std::shared_ptr<ByteSink> w)
        : w_(std::move(w)) { }
    void writeLine(std::string_view s) override {
        std::string line;
        line.reserve(s.size() + 1);
        line.append(s).push_back('\n');
        put(line, "write line");
    }
    void writeRune(int32_t r) override {
        std::string enc;
        appendUtf8(enc, r);
        put(enc, "write rune");
    }
    void writeString(std::string_view s) override { put(s, "write string"); }
    void close() override {
        if (!w_->canClose()) return;
        if (Error e = w_->close()) raisef("io writer: close: %w", e);
    }

private:
    void put(std::string_view s, const char* what) {
        if (IoResult r = w_->write(s.data(), s.size()); r.err)
            raisef("io writer: %s: %w", what, r.err);
    }
    std::shared_ptr<ByteSink> w_;
};

// Hands out the UTF-8 bytes of a rune source; the bytes of a rune that did not fit into the
// caller's buffer wait as the carry and come first in the next read.
class TextReadIOReader final : public ByteSource {
public:
    explicit TextReadIOReader(Ref<Object> src)
        : hold_(std::move(src))
        , src_(hold_->asTextRead()) { }
    IoResult read(char* buf, size_t len) override;

private:
    Ref<Object> hold_;
    TextRead* src_;
    std::string carry_;
};

IoResult TextReadIOReader::read(char* buf, size_t len) {
    size_t n = 0;
    while (n < len) {
        if (!carry_.empty()) {
            const size_t k = std::min(carry_.size(), len - n);
            std::memcpy(buf + n, carry_.data(), k);
            carry_.erase(0, k);
            n += k;
            continue;
        }
        const RuneResult r = src_->getNextRune();
        if (r.eof) return n > 0 ? IoResult {n, false, nullptr} : IoResult {0, true, nullptr};
        std::string enc;
        appendUtf8(enc, r.rune);
        const size_t k = std::min(enc.size(), len - n);
        std::memcpy(buf + n, enc.data(), k);
        n += k;
        if (k < enc.size()) {
            carry_ = enc.substr(k);
            break;
        }
    }
    return {n, false, nullptr};
}

// Asks for a run of bytes first; when that gives nothing, one byte tells the end of input
// from a read error, which then surfaces as that source's fault.
class ByteReadIOReader final : public ByteSource {
public:
    explicit ByteReadIOReader(Ref<Object> src)
        : hold_(std::move(src))
        , src_(asByteRead(hold_.get())) { }
    IoResult read(char* buf, size_t len) override {
        if (len == 0) return {};
        const auto want = static_cast<int32_t>(
            std::min(len, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
        if (std::string b = src_->readBytes(want); !b.empty()) {
            std::memcpy(buf, b.data(), b.size());
            return {b.size(), false, nullptr};
        }
        const ByteResult r = src_->getNextByte();
        if (r.eof) return {0, true, nullptr};
        buf[0] = static_cast<char>(r.byte);
        return {1, false, nullptr};
    }

private:
    Ref<Object> hold_;
    ByteRead* src_;
};

class StringByteSource final : public ByteSource {
public:
    explicit StringByteSource(std::string s)
        : s_(std::move(s)) { }
    IoResult read(char* buf, size_t len) override {
        if (len == 0) return {};
        if (off_ >= s_.size()) return {0, true, nullptr};
        const size_t n = std::min(len, s_.size() - off_);
        std::memcpy(buf, s_.data() + off_, n);
        off_ += n;
        return {n, false, nullptr};
    }

private:
    std::string s_;
    size_t off_ = 0;
};

std::shared_ptr<BufferedReader> bufferedOver(std::shared_ptr<ByteSource> reader) {
    if (auto b = std::dynamic_pointer_cast<BufferedReader>(reader);
        b && b->bufferSize() >= kStreamBufferSize)
        return b;
    return std::make_shared<BufferedReader>(std::move(reader));
}

} // namespace

// ---- Read routines ----

void raiseStreamError(std::string_view label, std::string_view what, const Error& e) {
    if (e) raisef("%s: %s: %w", label, what, e);
}

RuneResult readNextRuneFromBufio(BufferedReader& r, std::string_view label) {
    int32_t rune;
    IoResult st;
    if (r.readRune(rune, st)) return {rune, false};
    if (st.err) raisef("%s: read rune: %w", label, st.err);
    return {0, true};
}

ByteResult readNextByteFromBufio(BufferedReader& r, std::string_view label) {
    IoResult st;
    const int b = r.readByte(st);
    if (b >= 0) return {static_cast<uint8_t>(b), false};
    if (st.err) raisef("%s: read byte: %w", label, st.err);
    return {0, true};
}

// A read that delivers no byte because of an error reports the error; only the end of input
// gives the empty result.
std::string readBytesFromBufio(BufferedReader& r, std::string_view label, int32_t n) {
    if (n <= 0) return {};
    // Bytes already buffered are all one read can give; only an empty buffer reads the source.
    const size_t most = r.buffered() > 0 ? r.buffered() : static_cast<size_t>(kMaxReadBytesChunk);
    std::string out(std::min(static_cast<size_t>(n), most), '\0');
    IoResult res = r.read(out.data(), out.size());
    if (res.n == 0) {
        if (res.err) raisef("%s: read bytes: %w", label, res.err);
        return {};
    }
    out.resize(res.n);
    return out;
}

// ---- Host readers and writers ----

std::shared_ptr<ByteSink> processStdoutSink() {
    static const auto* sink
        = new std::shared_ptr<ByteSink>(std::make_shared<FdFile>(1, "/dev/stdout", false));
    return *sink;
}

std::shared_ptr<ByteSink> processStderrSink() {
    static const auto* sink
        = new std::shared_ptr<ByteSink>(std::make_shared<FdFile>(2, "/dev/stderr", false));
    return *sink;
}

Ref<TextReader> newBufioTextReader(std::shared_ptr<ByteSource> source, std::string label) {
    return makeRef<TextReader>(
        std::make_unique<BufioReaderProvider>(bufferedOver(std::move(source)), std::move(label)));
}

std::shared_ptr<ByteSource> newStringByteSource(std::string text) {
    return std::make_shared<StringByteSource>(std::move(text));
}

Outcome<Ref<TextReader>> newTextReaderFromReader(std::shared_ptr<ByteSource> reader) {
    if (!reader) return makeError("NewTextReaderFromReader: nil reader");
    return newBufioTextReader(std::move(reader), "reader");
}

Outcome<Ref<ByteReader>> newByteReaderFromReader(std::shared_ptr<ByteSource> reader) {
    if (!reader) return makeError("NewByteReaderFromReader: nil reader");
    return makeRef<ByteReader>(
        std::make_unique<BufioReaderProvider>(bufferedOver(std::move(reader)), "reader"));
}

Outcome<Ref<TextWriter>> newTextWriterFromWriter(std::shared_ptr<ByteSink> writer) {
    if (!writer) return makeError("NewTextWriterFromWriter: nil writer");
    return makeRef<TextWriter>(std::make_unique<IoWriterProvider>(std::move(writer)));
}

Outcome<std::shared_ptr<ByteSource>> newReaderFromTextRead(Ref<Object> source) {
    if (!source || !source->asTextRead()) return makeError("NewReaderFromTextRead: nil TextRead");
    return std::shared_ptr<ByteSource>(std::make_shared<TextReadIOReader>(std::move(source)));
}

Outcome<std::shared_ptr<ByteSource>> newReaderFromByteRead(Ref<Object> source) {
    if (!asByteRead(source.get())) return makeError("NewReaderFromByteRead: nil ByteRead");
    return std::shared_ptr<ByteSource>(std::make_shared<ByteReadIOReader>(std::move(source)));
}

} // namespace orvek
