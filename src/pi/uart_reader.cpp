// The reader's loop: one byte per step from the port's current receive queue.
#include "pi/uart_reader.h"

#include "kernel/builtin_catalog.h"
#include "kernel/task.h"

namespace orvek::pi {

std::string UartReader::errStr() const {
    std::lock_guard lock(errMu_);
    return errStr_;
}

void UartReader::fail(std::string text) {
    ok.store(false);
    std::lock_guard lock(errMu_);
    errStr_ = std::move(text);
}

void UartReader::resetResults() {
    n.store(0);
    timedOut.store(false);
    hitDelim.store(false);
    ok.store(true);
    std::lock_guard lock(errMu_);
    errStr_.clear();
}

Value UartReader::getIter() {
    resetResults();
    return Value::of(makeRef<UartReaderIter>(Ref<UartReader>(this)));
}

Type* UartReader::orvekType() const {
    return builtinType(BuiltinType::UartReader);
}

// 1. Ended: no more. 2. No active port: "uart reader: not active". 3. The limit reached. 4. A
// byte within the wait, taken under the worker's stop signal (and the break of the run on this
// thread). 5. An error or a time-out ends the loop. 6. A byte: yielded, the delimiter included,
// which ends the loop after it. 7. The clean end.
bool UartReaderIter::getNext() {
    if (done_) return false;
    UartReader& r = *r_;
    UartPeriph* u = r.periph();
    std::shared_ptr<RxQueue> q = u && u->active() ? u->rxQueue() : nullptr;
    if (!q) {
        r.fail("uart reader: not active");
        return finish();
    }
    const int32_t maxN = r.maxN.load();
    if (maxN >= 1 && r.n.load() >= maxN) return finish();
    const int32_t ms = r.timeoutMs.load();
    std::stop_source either;
    auto stopEither = [&either] { either.request_stop(); };
    std::stop_callback onWorker(u->rxCancel(), stopEither);
    Task* task = threadRunTask();
    std::optional<std::stop_callback<decltype(stopEither)>> onBreak;
    if (task) onBreak.emplace(task->stopToken(), stopEither);
    const RxQueue::Pop p
        = q->popByte(either.get_token(), std::chrono::milliseconds(ms > 0 ? ms : 100));
    if (p.error) {
        r.fail(p.error->text());
        return finish();
    }
    if (p.timedOut) {
        r.timedOut.store(true);
        return finish();
    }
    if (!p.got) return finish();
    curr_ = p.byte;
    r.n.fetch_add(1);
    const int32_t delim = r.untilByte.load();
    if (delim >= 0 && delim == p.byte) {
        r.hitDelim.store(true);
        done_ = true;
    }
    return true;
}

} // namespace orvek::pi
