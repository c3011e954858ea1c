// Line buffers: the append that keeps the newest lines, the writer over a buffer, and the
// language type LineBufferTextWriter.
#include "text/line_buffer.h"

#include "kernel/run_loop.h"
#include "text/stream_type_support.h"

#include <algorithm>
#include <cstring>

namespace orvek {

namespace {

int32_t countNewlines(std::string_view s) {
    return static_cast<int32_t>(std::count(s.begin(), s.end(), '\n'));
}

// The position just after the n-th newline, walking newline by newline from the start.
size_t indexAfterNthNL(std::string_view s, int32_t n) {
    size_t pos = 0;
    for (int32_t i = 0; i < n; i++) {
        const void* nl = std::memchr(s.data() + pos, '\n', s.size() - pos);
        if (!nl) raise("StringLineBuffer: newline count mismatch");
        pos = static_cast<size_t>(static_cast<const char*>(nl) - s.data()) + 1;
    }
    return pos;
}

[[noreturn]] __attribute__((cold)) void raiseLineTooLong() {
    raisef("LineBufferTextWriter: a line longer than %d bytes", int64_t {kMaxTextBytes});
}

} // namespace

// 1. An empty text changes nothing; a line it would make longer than a String may be is refused
// before anything changes. 2. The tick moves. 3. The text's newlines are counted.
// 4. Without one the text joins the tail. 5. With more complete lines than may be kept, the
// text's newest lines and tail replace everything. 6. Otherwise the oldest lines make room
// and the text is appended, its first line joining a kept tail.
void StringLineBuffer::append(std::string_view text) {
    if (text.empty()) return;
    // Only the kept tail grows across appends: the text's other lines came in one String.
    const size_t firstLine = std::min(text.find('\n'), text.size());
    if (uint64_t {buffer_.size() - tailStart_} + firstLine > kMaxTextBytes) [[unlikely]]
        raiseLineTooLong();
    ticks_.fetch_add(1, std::memory_order_acq_rel);
    const int32_t n = countNewlines(text);
    if (n == 0) {
        buffer_.append(text);
    } else if (n > maxLines_) {
        buffer_.assign(text.substr(indexAfterNthNL(text, n - maxLines_)));
        start_ = 0;
        lines_ = maxLines_;
    } else {
        if (const int32_t excess = lines_ + n - maxLines_; excess > 0) dropLeadingLines(excess);
        buffer_.append(text);
        lines_ += n;
    }
    if (n > 0) tailStart_ = buffer_.size() - (text.size() - text.rfind('\n') - 1);
}

void StringLineBuffer::dropLeadingLines(int32_t count) {
    start_ += indexAfterNthNL(std::string_view(buffer_).substr(start_), count);
    lines_ -= count;
    if (start_ < buffer_.size() / 2) return;
    buffer_.erase(0, start_);
    tailStart_ -= start_;
    start_ = 0;
}

LineBufferTextWriter::LineBufferTextWriter(std::shared_ptr<StringLineBufferer> slb)
    : slb_(std::move(slb))
    , plain_(dynamic_cast<StringLineBufferSync*>(slb_.get()) == nullptr) { }

void LineBufferTextWriter::writeRune(int32_t r) {
    std::string encoded;
    appendUtf8(encoded, r);
    writeString(encoded);
}

Type* LineBufferTextWriter::orvekType() const {
    return builtinType(BuiltinType::LineBufferTextWriter);
}

std::unique_ptr<StringLineBuffer> newStringLineBuffer(int32_t maxLines) {
    return std::make_unique<StringLineBuffer>(maxLines);
}

std::unique_ptr<StringLineBufferSync> newStringLineBufferSync(int32_t maxLines) {
    return std::make_unique<StringLineBufferSync>(maxLines);
}

Ref<LineBufferTextWriter> newLineBufferTextWriter(int32_t maxLines) {
    return makeRef<LineBufferTextWriter>(std::make_shared<StringLineBuffer>(maxLines));
}

Ref<LineBufferTextWriter> newLineBufferTextWriterSync(int32_t maxLines) {
    return makeRef<LineBufferTextWriter>(std::make_shared<StringLineBufferSync>(maxLines));
}

namespace {

// Sub-code 1 makes the synchronised variant.
void lineBufferWriterNew(RunFrame& f, const TypeObjPair&, int32_t sync) {
    ValueStack& ds = streamDataStack(f);
    const int32_t maxLines = popInt(ds);
    if (maxLines < 1) raise("maxLines must be at least 1");
    ds.push(Value::of(
        sync ? newLineBufferTextWriterSync(maxLines) : newLineBufferTextWriter(maxLines)));
}

void lineBufferWriterToString(RunFrame& f, const TypeObjPair& p, int32_t) {
    const auto& w = streamReceiver<LineBufferTextWriter>(p.obj, "LineBufferTextWriter");
    streamDataStack(f).push(w.toValue("LineBufferTextWriter.toString"));
}

constexpr MemberRow kLineBufferTextWriterMembers[] = {
    classMethodRow("new", lineBufferWriterNew, 0),
    classMethodRow("newSync", lineBufferWriterNew, 1),
    methodRow("toString", lineBufferWriterToString),
};

} // namespace

Ref<Type> createLineBufferTextWriterType(std::string_view name) {
    return streamRecordType<LineBufferTextWriter>(name, "TextWrite", kLineBufferTextWriterMembers);
}

} // namespace orvek
