// Text stream providers over strings, descriptors and nothing.
#include "text/text_stream.h"

#include "kernel/error.h"
#include "kernel/format.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvek {

RuneResult StringRuneProvider::getNextRune() {
    if (pos_ >= text_.size()) return {0, true};
    int32_t r;
    const int n = decodeUtf8(text_, pos_, r);
    if (r < 0) raisef("%s: invalid UTF-8 at offset %d", label_, pos_);
    pos_ += static_cast<size_t>(n);
    return {r, false};
}

BufioReaderProvider::BufioReaderProvider(int fd, std::string label, size_t bufSize, bool ownsFd)
    : fd_(fd)
    , owns_(ownsFd)
    , label_(std::move(label))
    , buf_(bufSize, '\0') { }

BufioReaderProvider::~BufioReaderProvider() {
    if (owns_ && fd_ >= 0) ::close(fd_);
}

bool BufioReaderProvider::fill() {
    if (eof_) return false;
    if (pos_ < len_) {
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
    } else {
        len_ = 0;
    }
    pos_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
        if (n > 0) {
            len_ += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        raisef("%s: read rune: %s", label_, std::strerror(errno));
    }
}

int BufioReaderProvider::nextByte() {
    if (pos_ >= len_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
}

RuneResult BufioReaderProvider::getNextRune() {
    if (pos_ >= len_ && !fill()) return {0, true};
    const auto b0 = static_cast<unsigned char>(buf_[pos_]);
    if (b0 < 0x80) {
        pos_++;
        return {b0, false};
    }
    const size_t want = (b0 & 0xE0) == 0xC0 ? 2
        : (b0 & 0xF0) == 0xE0               ? 3
        : (b0 & 0xF8) == 0xF0               ? 4
                                            : 1;
    // Read until the sequence is complete or the input ends, the way a buffered rune reader does.
    while (len_ - pos_ < want && fill()) { }
    int32_t r;
    const int n = decodeUtf8(std::string_view(buf_.data() + pos_, len_ - pos_), 0, r);
    pos_ += static_cast<size_t>(n);
    return {r < 0 ? 0xFFFD : r, false};
}

void FdTextWriter::writeAll(std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd_, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
}

void FdTextWriter::writeString(std::string_view s) {
    if (bufSize_ == 0) {
        writeAll(s);
        return;
    }
    buf_.append(s);
    if (buf_.size() >= bufSize_) flush();
}

void FdTextWriter::flush() {
    if (!buf_.empty()) {
        writeAll(buf_);
        buf_.clear();
    }
}

Ref<TextReader> newNullTextReader() {
    return makeRef<TextReader>(std::make_unique<NullTextProvider>());
}

Ref<TextWriter> newNullTextWriter() {
    return makeRef<TextWriter>(std::make_unique<NullTextProvider>());
}

Ref<TextReader> newStringTextReader(std::string text) {
    return makeRef<TextReader>(std::make_unique<StringRuneProvider>(std::move(text)));
}

Ref<TextReader> newFdTextReader(int fd, std::string label) {
    return makeRef<TextReader>(std::make_unique<BufioReaderProvider>(fd, std::move(label)));
}

Ref<TextWriter> newFdTextWriter(int fd, size_t bufSize) {
    return makeRef<TextWriter>(std::make_unique<FdTextWriter>(fd, bufSize));
}

} // namespace orvek
