// Descriptors and the buffered reader and writer.
#include "text/buffered_io.h"

#include "kernel/collector_gate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace orvek {

namespace {

Error alreadyClosed(std::string_view op, std::string_view name) {
    return makeError(format("%s %s: file already closed", op, name));
}

// Waits for the descriptor to become ready, or for the canceller when one is given; an error
// only for a cancellation.
Error waitReady(int fd, short events, ReadCancel* c, std::string_view name) {
    pollfd fds[2] = {{fd, events, 0}, {c ? c->fd() : -1, POLLIN, 0}};
    const StoppedWait stopped;
    for (;;) {
        if (::poll(fds, c ? 2 : 1, -1) >= 0) break;
        if (errno != EINTR) return nullptr;
    }
    if (c && (fds[1].revents & POLLIN)) return sysError("read", name, ECANCELED);
    return nullptr;
}

// Whether the buffer begins with enough bytes to decode one rune: a valid beginning waits for
// the rest of its sequence, an invalid one decides at once (its first byte reads as U+FFFD).
bool fullRune(const unsigned char* p, size_t n) {
    if (n == 0) return false;
    const unsigned char b0 = p[0];
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0xC2) return true;
    if (b0 < 0xE0) {
        need = 2;
    } else if (b0 < 0xF0) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 < 0xF5) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return true;
    }
    if (n >= need) return true;
    if (n > 1 && (p[1] < lo || p[1] > hi)) return true;
    for (size_t i = 2; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return true;
    }
    return false;
}

// Opening a FIFO waits for a peer at its other end, which may never come, so a break or a
// cancel must be able to end the wait. The FIFO is opened through a descriptor that names it
// without opening it, so the helper thread reaches the very same FIFO: when the canceller
// fires, the helper opens it for reading and writing at once, which never waits and lets the
// waiting open return; that open then counts as cancelled.
int openFifoCancellable(int pathFd, int flags, ReadCancel& c) {
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    const int doneFd = ::eventfd(0, EFD_CLOEXEC);
    if (doneFd < 0) return -1;
    int peer = -1;
    std::thread helper;
    try {
        helper = std::thread([&] {
            pollfd fds[2] = {{c.fd(), POLLIN, 0}, {doneFd, POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) { }
            if (fds[0].revents & POLLIN)
                peer = ::open(self.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        });
    } catch (const std::system_error&) {
        ::close(doneFd);
        errno = EAGAIN;
        return -1;
    } catch (const std::bad_alloc&) {
        ::close(doneFd);
        errno = ENOMEM;
        return -1;
    }
    int fd = ::open(self.c_str(), flags);
    const int openErr = errno;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(doneFd, &one, sizeof one);
    helper.join();
    ::close(doneFd);
    if (peer < 0) {
        errno = openErr;
        return fd;
    }
    ::close(peer);
    if (fd >= 0) ::close(fd);
    errno = ECANCELED;
    return -1;
}

// A FIFO opened without O_NONBLOCK waits for its peer where a canceller is at hand; everything
// else is opened as it is, and so is a FIFO where the system offers no /proc to reach it by.
int openPath(const std::string& path, int flags) {
    struct stat st { };
    const bool fifo = (flags & (O_NONBLOCK | O_EXCL)) == 0 && ::stat(path.c_str(), &st) == 0
        && S_ISFIFO(st.st_mode);
    if (!fifo) return ::open(path.c_str(), flags, 0666);
    WaitCancel cancel;
    const int pathFd = cancel.get() ? ::open(path.c_str(), O_PATH | O_CLOEXEC) : -1;
    if (pathFd < 0 || ::fstat(pathFd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        if (pathFd >= 0) ::close(pathFd);
        return ::open(path.c_str(), flags, 0666);
    }
    const int fd = openFifoCancellable(pathFd, flags & ~(O_CREAT | O_TRUNC), *cancel.get());
    const int err = errno;
    ::close(pathFd);
    if (fd < 0 && err == ENOENT) return ::open(path.c_str(), flags, 0666);
    errno = err;
    return fd;
}

} // namespace

Error sysError(std::string_view op, std::string_view name, int errnum) {
    return makeError(format("%s %s: %s", op, name, std::strerror(errnum)));
}

Error nulByteError(std::string_view op, std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return nullptr;
    return makeError(format("%s %q: contains a NUL byte", op, text));
}

// ---- Descriptors ----

FdFile::FdFile(int fd, std::string name, bool owned)
    : fd_(fd)
    , name_(std::move(name))
    , owned_(owned) {
    struct stat st { };
    mayBlock_ = ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
}

int64_t FdFile::regularFileSize() const noexcept {
    struct stat st { };
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

FdFile::~FdFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

Outcome<std::unique_ptr<FdFile>> FdFile::open(const std::string& path, int flags) {
    if (Error e = nulByteError("open", path)) return e;
    const int fd = openPath(path, flags | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    return std::make_unique<FdFile>(fd, path, true);
}

IoResult FdFile::read(char* buf, size_t len) {
    if (fd_ < 0) return {0, false, alreadyClosed("read", name_)};
    if (len == 0) return {};
    std::optional<WaitCancel> cancel;
    if (mayBlock_) cancel.emplace();
    ReadCancel* const c = cancel ? cancel->get() : currentReadCancel();
    for (;;) {
        if (mayBlock_ && c) {
            if (Error e = waitReady(fd_, POLLIN, c, name_)) return {0, false, e};
        }
        const ssize_t n = ::read(fd_, buf, len);
        if (n > 0) return {static_cast<size_t>(n), false, nullptr};
        if (n == 0) return {0, true, nullptr};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Error e = waitReady(fd_, POLLIN, c, name_)) return {0, false, e};
            continue;
        }
        return {0, false, sysError("read", name_, errno)};
    }
}

IoResult FdFile::write(const char* buf, size_t len) {
    if (fd_ < 0) return {0, false, alreadyClosed("write", name_)};
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd_, buf + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitReady(fd_, POLLOUT, nullptr, name_);
            continue;
        }
        return {done, false, sysError("write", name_, n < 0 ? errno : EIO)};
    }
    return {done, false, nullptr};
}

Error FdFile::close() {
    if (!owned_) return nullptr;
    if (fd_ < 0) return alreadyClosed("close", name_);
    const int fd = std::exchange(fd_, -1);
    // The descriptor is released even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return sysError("close", name_, errno);
    return nullptr;
}

// ---- Buffered reader ----

BufferedReader::BufferedReader(ByteSource& src, size_t size)
    : src_(&src)
    , buf_(size, '\0') { }

BufferedReader::BufferedReader(std::shared_ptr<ByteSource> src, size_t size)
    : keep_(std::move(src))
    , src_(keep_.get())
    , buf_(size, '\0') { }

IoResult BufferedReader::takeError() {
    return std::exchange(pending_, IoResult {});
}

// One or a few reads into the free end of the buffer; a source that keeps delivering nothing
// without saying why is given up on with an error, as a loop over it would never end.
void BufferedReader::fill() {
    if (r_ > 0) {
        std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
        w_ -= r_;
        r_ = 0;
    }
    for (int tries = 0; tries < 100 && w_ < buf_.size(); tries++) {
        IoResult res = src_->read(buf_.data() + w_, buf_.size() - w_);
        w_ += res.n;
        if (res.eof || res.err) {
            pending_ = std::move(res);
            return;
        }
        if (res.n > 0) return;
    }
    if (w_ < buf_.size()) pending_.err = makeError("multiple reads returned no data or error");
}

IoResult BufferedReader::read(char* buf, size_t len) {
    if (len == 0) return r_ < w_ ? IoResult {} : takeError();
    if (r_ == w_) {
        if (pending_.eof || pending_.err) return takeError();
        if (len >= buf_.size()) return src_->read(buf, len);
        r_ = w_ = 0;
        IoResult res = src_->read(buf_.data(), buf_.size());
        if (res.n == 0) return res;
        w_ = res.n;
    }
    const size_t n = std::min(len, w_ - r_);
    std::memcpy(buf, buf_.data() + r_, n);
    r_ += n;
    return {n, false, nullptr};
}

int BufferedReader::readByte(IoResult& st) {
    while (r_ == w_) {
        if (pending_.eof || pending_.err) {
            st = takeError();
            return -1;
        }
        fill();
    }
    return static_cast<unsigned char>(buf_[r_++]);
}

bool BufferedReader::readRune(int32_t& rune, IoResult& st) {
    if (r_ < w_ && static_cast<unsigned char>(buf_[r_]) < 0x80) {
        rune = static_cast<unsigned char>(buf_[r_++]);
        return true;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(buf_.data());
    while (
        !fullRune(base + r_, w_ - r_) && !pending_.eof && !pending_.err && w_ - r_ < buf_.size()) {
        fill();
    }
    if (r_ == w_) {
        st = takeError();
        return false;
    }
    int32_t r;
    const int n = decodeUtf8(std::string_view(buf_.data() + r_, w_ - r_), 0, r);
    r_ += static_cast<size_t>(n);
    rune = r < 0 ? 0xFFFD : r;
    return true;
}

// ---- Buffered writer ----

BufferedWriter::BufferedWriter(ByteSink& sink, size_t size)
    : sink_(sink)
    , buf_(size, '\0') { }

Error BufferedWriter::write(std::string_view s) {
    while (!err_ && s.size() > buf_.size() - len_) {
        if (len_ == 0) {
            // Nothing is buffered: a write larger than the buffer goes to the sink directly.
            IoResult r = sink_.write(s.data(), s.size());
            err_ = std::move(r.err);
            return err_;
        }
        const size_t n = buf_.size() - len_;
        std::memcpy(buf_.data() + len_, s.data(), n);
        len_ += n;
        s.remove_prefix(n);
        flush();
    }
    if (err_) return err_;
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
    return nullptr;
}

Error BufferedWriter::writeByte(uint8_t b) {
    if (err_) return err_;
    if (len_ == buf_.size() && flush()) return err_;
    buf_[len_++] = static_cast<char>(b);
    return nullptr;
}

Error BufferedWriter::writeRune(int32_t rune) {
    if (rune >= 0 && rune < 0x80) return writeByte(static_cast<uint8_t>(rune));
    std::string enc;
    appendUtf8(enc, rune);
    return write(enc);
}

Error BufferedWriter::flush() {
    if (err_) return err_;
    if (len_ == 0) return nullptr;
    IoResult r = sink_.write(buf_.data(), len_);
    if (!r.err && r.n < len_) r.err = makeError("short write");
    if (r.err) {
        // What was written leaves the buffer; the rest stays for nobody, as the error sticks.
        std::memmove(buf_.data(), buf_.data() + r.n, len_ - r.n);
        len_ -= r.n;
        err_ = std::move(r.err);
        return err_;
    }
    len_ = 0;
    return nullptr;
}

} // namespace orvek
