// The byte layer under the streams: host byte sources and sinks, open descriptors, and the
// 4096-byte buffered reader and writer that file, standard-input and host streams read and
// write through. Nothing here raises a fault: failures come back as errors for the stream
// providers to word.
#pragma once

#include "kernel/error.h"
#include "kernel/wait_cancel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvek {

inline constexpr size_t kStreamBufferSize = 4096;

// The outcome of one read or write: a count, or no count with the end of input or an error.
// A read that delivers bytes never carries an error; the error comes with the next read.
struct IoResult {
    size_t n = 0;
    bool eof = false;
    Error err;
};

// A host byte reader: a read into the caller's buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to len bytes. A result of no bytes carries the end of input or an error, or
    // neither when len is 0.
    virtual IoResult read(char* buf, size_t len) = 0;
    // The size of the buffer a buffered source reads through; 0 for one without.
    virtual size_t bufferSize() const { return 0; }
};

// A host byte writer: a write of all the bytes, and a close where the writer can be closed.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all the bytes, or as many as went before an error, which the result carries.
    virtual IoResult write(const char* buf, size_t len) = 0;
    virtual bool canClose() const { return false; }
    virtual Error close() { return nullptr; }
};

// The system's text of a failed operation on a named file: "open /x: No such file or directory".
Error sysError(std::string_view op, std::string_view name, int errnum);

// A path, program name or argument holding a NUL byte would reach the system cut short at that
// byte, naming another file or dropping the rest of an argument. Every entry point that hands
// such a text to the system asks this first and refuses it before any system call: the error
// "OP "TEXT": contains a NUL byte" (the text quoted, the byte escaped), or null for a clean text.
Error nulByteError(std::string_view op, std::string_view text);

// An open descriptor and the name its errors carry. An owned descriptor is closed by close or
// at destruction; a borrowed one (the process's standard streams) is never closed here: it
// cannot be closed, and close on it does nothing.
class FdFile final : public ByteSource, public ByteSink {
public:
    FdFile(int fd, std::string name, bool owned);
    ~FdFile() override;
    FdFile(const FdFile&) = delete;
    FdFile& operator=(const FdFile&) = delete;

    // Opens a path with open(2) flags (close-on-exec added) and permission bits 0666.
    static Outcome<std::unique_ptr<FdFile>> open(const std::string& path, int flags);

    IoResult read(char* buf, size_t len) override;
    IoResult write(const char* buf, size_t len) override;
    bool canClose() const override { return owned_; }
    // Closes the descriptor; a second close fails with "close NAME: file already closed".
    Error close() override;
    bool isOpen() const noexcept { return fd_ >= 0; }
    const std::string& name() const noexcept { return name_; }
    // The size of a regular file now; -1 for any other kind of file, whose end is not known
    // before it is read.
    int64_t regularFileSize() const noexcept;

private:
    int fd_;
    std::string name_;
    bool owned_;
    // Regular files never block, so their reads skip the wait on the canceller.
    bool mayBlock_;
};

// A text stream's provider that keeps the bytes it has read in a buffer, which the tokenizer
// passes over in one step where it would otherwise take them rune by rune.
class BufferedText {
public:
    virtual ~BufferedText() = default;
    // The bytes read from the source and not taken yet; none when the buffer is empty.
    virtual std::string_view bufferedBytes() = 0;
    // Takes n of those bytes, the same as taking their runes one by one.
    virtual void skipBuffered(size_t n) = 0;
};

// A buffered reader over a byte source. A read error met while the buffer still held bytes
// is kept and reported once by the next read, after those bytes.
class BufferedReader final : public ByteSource {
public:
    explicit BufferedReader(ByteSource& src, size_t size = kStreamBufferSize);
    explicit BufferedReader(std::shared_ptr<ByteSource> src, size_t size = kStreamBufferSize);

    // Delivers what the buffer holds, up to len; with an empty buffer performs exactly one
    // read of the source (into the caller's buffer directly when that is the larger one).
    IoResult read(char* buf, size_t len) override;
    size_t bufferSize() const override { return buf_.size(); }
    // The next byte, or -1 with the end or the error in st.
    int readByte(IoResult& st);
    // The next rune; a byte that begins no valid UTF-8 sequence reads as U+FFFD and consumes
    // that byte. Returns false with the end or the error in st.
    bool readRune(int32_t& rune, IoResult& st);
    size_t buffered() const noexcept { return w_ - r_; }
    // What the buffer holds, and taking n bytes of it without another read.
    std::string_view bufferedBytes() const noexcept { return {buf_.data() + r_, w_ - r_}; }
    void skipBuffered(size_t n) noexcept { r_ += n; }

private:
    void fill();
    IoResult takeError();
    std::shared_ptr<ByteSource> keep_;
    ByteSource* src_;
    std::string buf_;
    size_t r_ = 0;
    size_t w_ = 0;
    IoResult pending_;
};

// A buffered writer over a byte sink. The first failed write of the sink sticks: every later
// write and flush fails with that same error, and the unwritten bytes stay buffered.
class BufferedWriter {
public:
    explicit BufferedWriter(ByteSink& sink, size_t size = kStreamBufferSize);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    Error write(std::string_view s);
    Error writeByte(uint8_t b);
    Error writeRune(int32_t rune);
    Error flush();
    size_t buffered() const noexcept { return len_; }

private:
    ByteSink& sink_;
    std::string buf_;
    size_t len_ = 0;
    Error err_;
};

} // namespace orvek
