// The serial port's settings, activation and release, and its timed and notified writes.
#include "pi/uart_periph.h"

#include "kernel/service_threads.h"
#include "kernel/steady_timer.h"
#include "pi/gpio_ctrl.h"

namespace orvek::pi {

namespace {

using std::chrono::nanoseconds;

// Posts until either token stops the wait for room: the release's or the thread's own.
bool postUnlessStopped(const MintEventFn& poster, const Value& source,
    const std::vector<Value>& params, std::stop_token released, std::stop_token own) {
    std::stop_source either;
    auto stopEither = [&either] { either.request_stop(); };
    std::stop_callback onRelease(released, stopEither);
    std::stop_callback onOwn(own, stopEither);
    return poster.post(source, params, either.get_token());
}

// The write's own result, wrapped for the member, or the time-out error as it is.
Error wrapTxError(const Error& e, const std::string& who) {
    if (!e || e == serialTimeoutError()) return e;
    return errorf("%s: %w", who, e);
}

// Waits until every written byte has left, polling the output queue up to the deadline.
Error drainUntil(SerialPort& port, WaitClock::time_point deadline, std::stop_token st) {
    for (;;) {
        Outcome<int32_t> queued = port.outputQueued();
        if (!queued) return queued.error();
        if (queued.value() == 0) return nullptr;
        const auto left = deadline - WaitClock::now();
        if (left <= WaitClock::duration::zero()) return serialTimeoutError();
        if (!sleepFor(std::min<WaitClock::duration>(left, std::chrono::milliseconds(1)), st))
            return serialCanceledError();
    }
}

} // namespace

Error rejectUnsupportedUartBaud(const std::string& path, int32_t baud) {
    const size_t slash = path.rfind('/');
    const std::string_view base
        = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.size() >= 4 && base.starts_with("ttyS") && baud >= 1 && baud <= 1199) {
        return errorf(
            "UART %s: baud %d unsupported on mini UART (use >= 1200; kernel would keep prior rate)",
            path, baud);
    }
    return nullptr;
}

int64_t uartTxTimeoutNs(
    int64_t n, int32_t baud, int32_t dataBits, int32_t stopBits, int32_t parity) noexcept {
    const int32_t bits = 1 + dataBits + stopBits + (parity != 0 ? 1 : 0);
    const double t = static_cast<double>(n) * bits / baud * 1.15 * 1e9;
    const auto ns = static_cast<int64_t>(t);
    return ns < 1'000'000 ? 1'000'000 : ns;
}

UartPeriph::UartPeriph(GpioCtrl& ctrl, std::string name, int32_t instance,
    std::vector<LogiPin> reqPins, bool needsPi5, int32_t ctsBCM, int32_t rtsBCM, std::string path)
    : PeripheralBase(ctrl, BuiltinType::UartPeriph, name, instance, std::move(reqPins), needsPi5)
    , path_(std::move(path))
    , ctsBCM_(ctsBCM)
    , rtsBCM_(rtsBCM)
    , rxWork_(name + "-rx") { }

void UartPeriph::setBaud(int32_t baud) {
    auto lock = ctrl().lock();
    if (active()) raisef("%s.baud!: active", name());
    if (baud < 1) raisef("%s.baud!: must be > 0", name());
    baud_.store(baud);
}

void UartPeriph::setDataBits(int32_t n) {
    auto lock = ctrl().lock();
    if (active()) raisef("%s.dataBits!: active", name());
    if (n < 5 || n > 8) raisef("%s.dataBits!: want 5..8, got %d", name(), n);
    dataBits_.store(n);
}

void UartPeriph::setStopBits(int32_t n) {
    auto lock = ctrl().lock();
    if (active()) raisef("%s.stopBits!: active", name());
    if (n != 1 && n != 2) raisef("%s.stopBits!: want 1 or 2, got %d", name(), n);
    stopBits_.store(n);
}

void UartPeriph::setParity(int32_t p) {
    auto lock = ctrl().lock();
    if (active()) raisef("%s.parity!: active", name());
    parity_.store(p);
}

// The optional pins follow the flag; the claim check counts them once the port is enabled.
void UartPeriph::setFlowHW(bool on) {
    auto lock = ctrl().lock();
    if (enabled() || active()) raisef("%s.flowHW!: must set before enabled", name());
    flowHW_.store(on);
    setOptPins(
        on ? std::vector<LogiPin> {{"cts", ctsBCM_}, {"rts", rtsBCM_}} : std::vector<LogiPin> {});
}

Error UartPeriph::setEnabled(bool on) {
    if (on) {
        if (Error e = checkNeedsPi5(*this)) return e;
    }
    return ctrl().applyDeviceEnabled(
        *this, on, [this] { return activate(); }, [this] { release(); });
}

// 1. The mini UART's rates. 2. The port opened with the framing (the flow flag only decides the
// claimed pins). 3. Its reads get their deadlines from the worker. 4. The queue made and the
// worker started. 5. Active. A failure leaves everything as it was.
Error UartPeriph::activate() {
    if (active()) return nullptr;
    if (Error e = rejectUnsupportedUartBaud(path_, baud())) return e;
    const int32_t parity = parity_.load();
    const SerialConfig config {.baud = baud(),
        .dataBits = dataBits(),
        .twoStopBits = stopBits() == 2,
        .parity = parity == kParityOdd ? SerialParity::Odd
            : parity == kParityEven    ? SerialParity::Even
                                       : SerialParity::None};
    Outcome<std::shared_ptr<SerialPort>> port = serialOpener()->open(path_, config);
    if (!port) {
        return errorf(
            "UART open %s: %w (overlay / enable_uart? dialout group?)", path_, port.error());
    }
    auto link = std::make_shared<UartLink>();
    link->port = std::move(port).value();
    link->rx = std::make_shared<RxQueue>();
    // A worker whose stop timed out at the last release gets its bound again to end.
    rxWork_.stop();
    Error e = rxWork_.start([port = link->port, rx = link->rx](
                                std::stop_token st) { runReceiveWorker(*port, *rx, st); });
    if (e) {
        link->port->shutdown();
        return e;
    }
    {
        std::lock_guard lock(linkMu_);
        link_ = std::move(link);
    }
    storeActive(true);
    return nullptr;
}

// 1. The generations advanced, so notifications under way post nothing. 2. The worker stopped
// within its bound. 3. The closed signal raised and the queue dropped. 4. The port shut, which
// ends every wait on it; its last holder closes it. 5. Inactive. 6. The handlers cleared, one
// lock after the other.
void UartPeriph::release() {
    txGen_.fetch_add(1);
    rxReadyGen_.fetch_add(1);
    rxWork_.stop();
    std::shared_ptr<UartLink> link;
    {
        std::lock_guard lock(linkMu_);
        link = std::move(link_);
    }
    if (link) {
        link->rx->raiseClosed();
        link->released.request_stop();
        link->port->shutdown();
    }
    storeActive(false);
    {
        std::lock_guard lock(txMu_);
        onWriteNotify_.reset();
    }
    std::lock_guard lock(rxMu_);
    onReadReady_.reset();
    armed_ = false;
}

void UartPeriph::setDefaults() {
    baud_.store(115200);
    dataBits_.store(8);
    stopBits_.store(1);
    parity_.store(kParityNone);
    flowHW_.store(false);
    setOptPins({});
}

void UartPeriph::restoreResetDefaults() {
    release();
    PeripheralBase::restoreResetDefaults();
    setDefaults();
}

std::shared_ptr<UartLink> UartPeriph::link() const {
    std::lock_guard lock(linkMu_);
    return link_;
}

std::shared_ptr<RxQueue> UartPeriph::rxQueue() const {
    std::shared_ptr<UartLink> l = link();
    return l ? l->rx : nullptr;
}

int64_t UartPeriph::txTimeout(int64_t n) const noexcept {
    return uartTxTimeoutNs(n, baud(), dataBits(), stopBits(), parity());
}

// Under the port's transmit lock, whose wait counts against the time-out; the bytes the device
// did not take by the deadline are dropped and nothing is flushed.
Error UartPeriph::writeBytes(const std::vector<uint8_t>& bytes) {
    std::shared_ptr<UartLink> l = link();
    if (!l || !active()) return errorf("%s.write: not active", name());
    if (bytes.empty()) return nullptr;
    const auto deadline = WaitClock::now() + nanoseconds(txTimeout(std::ssize(bytes)));
    const std::string who = name() + ".write";
    std::unique_lock tx(l->tx, std::defer_lock);
    if (!tx.try_lock_until(deadline)) return errorf("%s: TX timeout", who);
    Error e = wrapTxError(writeAllUntil(*l->port, bytes, deadline), who);
    if (e == serialTimeoutError()) return errorf("%s: TX timeout", who);
    return e;
}

void UartPeriph::setWriteNotify(MintEventFn poster) {
    std::lock_guard lock(txMu_);
    refuseForeignBinding(onWriteNotify_);
    onWriteNotify_ = std::move(poster);
}

// 1. Active, 2. a handler bound, 3. no bytes: [true] at once; 4. else the copy, the time-out
// and the generation of this moment go to a thread of its own, which 5. writes and drains
// under the transmit lock, 6. posts nothing after a release, and 7. posts through the handler
// of this moment.
void UartPeriph::writeNotify(std::vector<uint8_t> bytes) {
    std::shared_ptr<UartLink> l = link();
    if (!l || !active()) raisef("%s.writeNotify: not active", name());
    std::optional<MintEventFn> poster;
    {
        std::lock_guard lock(txMu_);
        poster = onWriteNotify_;
    }
    if (!poster) raisef("%s.writeNotify: onWriteNotify not set (use setWriteNotify)", name());
    refuseForeignBinding(poster);
    const Value self = Value::ofObject(this);
    if (bytes.empty()) {
        (*poster)(self, {Value::ofBool(true)});
        return;
    }
    const auto deadline = WaitClock::now() + nanoseconds(txTimeout(std::ssize(bytes)));
    const uint64_t gen = txGen_.load();
    // A write that finds no memory is told as failed with that error, and a notice that finds
    // none to post is posted late: the handler waits for it either way.
    auto body = [this, l, bytes = std::move(bytes), deadline, gen, poster = *poster, self](
                    std::stop_token st) {
        Error e;
        bool timedOut = false;
        try {
            const std::string who = name() + ".writeNotify";
            std::unique_lock tx(l->tx, std::defer_lock);
            if (!tx.try_lock_until(deadline)) {
                timedOut = true;
            } else {
                e = wrapTxError(writeAllUntil(*l->port, bytes, deadline, st), who);
                if (!e) e = wrapTxError(drainUntil(*l->port, deadline, st), who + " drain");
            }
            timedOut = timedOut || e == serialTimeoutError();
        } catch (const std::bad_alloc&) {
            e = errOutOfMemory();
        }
        if (txGen_.load() != gen) return;
        (void)retryOutOfMemory(st, [&] {
            std::vector<Value> params {Value::ofBool(!e && !timedOut)};
            if (timedOut) {
                params.push_back(Value::ofStr(name() + ".writeNotify: TX timeout"));
            } else if (e) {
                params.push_back(Value::ofStr(e->text()));
            }
            postUnlessStopped(poster, self, params, l->released.get_token(), st);
        });
    };
    Outcome<ServiceThread> t = spawnServiceThread(name() + "-notify", std::move(body));
    if (!t) raise(t.error());
}

void UartPeriph::setReadReady(MintEventFn poster) {
    std::lock_guard lock(rxMu_);
    refuseForeignBinding(onReadReady_);
    onReadReady_ = std::move(poster);
}

// 1. Active; a handler bound; already armed: nothing more; else armed, and a watcher started
// with the generation, the queue and the handler of this moment.
Error UartPeriph::readWhenReady() {
    std::shared_ptr<UartLink> l = link();
    if (!l || !active()) return errorf("%s.readWhenReady: not active", name());
    std::unique_lock lock(rxMu_);
    if (!onReadReady_) {
        lock.unlock();
        raisef("%s.readWhenReady: onReadReady not set (use setReadReady)", name());
    }
    refuseForeignBinding(onReadReady_);
    if (armed_) return nullptr;
    armed_ = true;
    const uint64_t gen = rxReadyGen_.load();
    MintEventFn poster = *onReadReady_;
    lock.unlock();
    Outcome<ServiceThread> t = spawnServiceThread(name() + "-ready",
        [this, gen, q = l->rx, poster, released = l->released.get_token()](
            std::stop_token st) { watchReadReady(gen, q, poster, released, st); });
    if (t) return nullptr;
    lock.lock();
    if (rxReadyGen_.load() == gen) armed_ = false;
    return t.error();
}

// 2. Until the generation changes or a byte is queued, a look every 10 ms, the first at once.
// 3. Posts once, unless released or disarmed meanwhile, through the handler bound now (or the
// one it started with). It takes no byte.
void UartPeriph::watchReadReady(uint64_t gen, std::shared_ptr<RxQueue> q, MintEventFn poster,
    std::stop_token released, std::stop_token st) {
    for (;;) {
        if (rxReadyGen_.load() != gen) return;
        if (q->ch.len() > 0) break;
        if (!sleepFor(std::chrono::milliseconds(10), st)) return;
    }
    {
        std::lock_guard lock(rxMu_);
        if (rxReadyGen_.load() != gen || !armed_) return;
        armed_ = false;
        if (onReadReady_) poster = *onReadReady_;
    }
    // Disarmed by now: a notice that finds no memory to post is posted late, not lost.
    (void)retryOutOfMemory(
        st, [&] { postUnlessStopped(poster, Value::ofObject(this), {}, released, st); });
}

} // namespace orvek::pi
