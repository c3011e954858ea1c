// A serial port's receive path on a pseudo-terminal pair: 1 MiB written at the device end
// reaches a UartReader (the receive worker, the 4096-byte queue and the reader's loop) whole and
// in order; the time from the first byte written to the last byte taken. Its named peer is a
// bare reader of the same terminal end (poll and read into a buffer, the same line settings);
// the ratio to it is printed. Target: under 2 s (bench/run.sh prints it).
#include "pi/gpio_ctrl.h"
#include "pi/uart_reader.h"
#include "session/launch_signals.h"
#include "temp_board.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace orvek::pi::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = size_t {1} << 20;

uint8_t patternAt(size_t i) {
    return static_cast<uint8_t>((i * 7) % 251);
}

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& path() const { return path_; }
    // Writes the whole pattern, blocking while the terminal is full.
    void sendPattern() const {
        std::vector<uint8_t> all(kBytes);
        for (size_t i = 0; i < kBytes; i++)
            all[i] = patternAt(i);
        size_t off = 0;
        while (off < kBytes) {
            const ssize_t n
                = ::write(master_, all.data() + off, std::min<size_t>(4096, kBytes - off));
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

private:
    int master_ = -1;
    std::string path_;
};

// Seconds until the last byte was taken, or -1 when a byte was missing or out of order.
double throughReader(UartPeriph& u) {
    Pty pty;
    setSerialOpener(nullptr);
    // The port opens the device it was made with; the bench gives it this terminal end.
    struct Opener final : SerialOpener {
        std::string path;
        Outcome<std::shared_ptr<SerialPort>> open(
            const std::string&, const SerialConfig& c) override {
            return newTtySerialOpener()->open(path, c);
        }
    };
    auto opener = std::make_shared<Opener>();
    opener->path = pty.path();
    setSerialOpener(opener);
    if (Error e = u.setEnabled(true)) {
        std::fprintf(stderr, "enable: %s\n", e->text().c_str());
        return -1;
    }
    auto r = makeRef<UartReader>(Ref<UartPeriph>(&u));
    r->timeoutMs.store(1000);
    const Clock::time_point t0 = Clock::now();
    std::thread writer([&] { pty.sendPattern(); });
    size_t got = 0;
    bool inOrder = true;
    while (got < kBytes && inOrder) {
        Value it = r->getIter();
        Iterator* i = iteratorOf(it);
        if (!i->getNext()) break;
        do {
            inOrder = i->current().asInt() == patternAt(got);
            got++;
        } while (inOrder && got < kBytes && i->getNext());
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    static_cast<void>(u.setEnabled(false));
    setSerialOpener(nullptr);
    return got == kBytes && inOrder ? s : -1;
}

// The peer: the terminal end read directly.
double bareRead() {
    Pty pty;
    auto port = newTtySerialOpener()->open(pty.path(), SerialConfig {});
    if (!port) return -1;
    const Clock::time_point t0 = Clock::now();
    std::thread writer([&] { pty.sendPattern(); });
    size_t got = 0;
    bool inOrder = true;
    std::vector<uint8_t> buf(256);
    while (got < kBytes && inOrder) {
        Outcome<size_t> n
            = readWithTimeout(*port.value(), buf, Clock::now() + std::chrono::seconds(1));
        if (!n || n.value() == 0) break;
        for (size_t k = 0; k < n.value() && inOrder; k++)
            inOrder = buf[k] == patternAt(got++);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    return got == kBytes && inOrder ? s : -1;
}

int run() {
    TempBoard board;
    auto& u = dynamic_cast<UartPeriph&>(GpioCtrl::inst().periph(2));
    const double orvek = throughReader(u);
    const double peer = bareRead();
    if (orvek < 0 || peer < 0) {
        std::printf("serial reader: FAIL (%s)\n", orvek < 0 ? "the reader" : "the peer");
        return 1;
    }
    std::printf("%-34s %10s %10s %12s\n", "serial receive", "orvek", "bare-read", "orvek/peer");
    std::printf("%-34s %10.3f %10.3f %12.2f\n", "1 MiB to a reader (s)", orvek, peer, orvek / peer);
    return 0;
}

} // namespace
} // namespace orvek::pi::test

int main() {
    orvek::blockLaunchSignals();
    return orvek::pi::test::run();
}
