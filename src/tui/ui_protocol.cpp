// The dialog protocol: a compare-and-set on inFlight makes raising one-at-a-time across all
// threads, one on replied makes the answer once-only across all answerers (a dialog page, the
// interrupt watcher and the screen's stop can race). The flags are sequentially consistent:
// a raise and a stop each write their own flag before reading the other's, so at least one of
// them sees the other and the raiser never waits for an answer nobody will give. No answer ever
// waits for room: the answers go in under the lock, once per flight, into a slot emptied when
// the flight began, so the signal watcher that answers on an interrupt is never held.
#include "tui/ui_protocol.h"

#include "kernel/error.h"

namespace orvek::tui {

namespace {

UiResponsePtr stoppedResponse() {
    auto r = std::make_shared<UiResponse>();
    r->status = UiStatus::Error;
    r->err = kUiStoppedText;
    return r;
}

} // namespace

UiResponsePtr completeChoice(int32_t choice) {
    return completeFields(choice, nullptr);
}

UiResponsePtr completeFields(int32_t choice, Ref<DynamicObject> fields) {
    auto r = std::make_shared<UiResponse>();
    r->result = makeRef<DynamicObject>(4);
    r->result->set(kChoiceField, Value::ofInt(choice));
    if (fields) r->result->set(kFieldsField, Value::of(fields));
    return r;
}

UiProtocol& UiProtocol::instance() {
    static UiProtocol* ui = new UiProtocol;
    return *ui;
}

void UiProtocol::armUI() {
    std::lock_guard lock(uiMu_);
    if (uiReq_) return;
    uiReq_ = std::make_shared<RequestQueue>(1);
    uiRes_ = std::make_shared<BlockingQueue<UiResponsePtr>>(1);
}

std::shared_ptr<UiProtocol::RequestQueue> UiProtocol::requests() const {
    std::lock_guard lock(uiMu_);
    return uiReq_;
}

UiProtocol::Channels UiProtocol::channels() const {
    std::lock_guard lock(uiMu_);
    return {uiReq_, uiRes_};
}

UiResponsePtr UiProtocol::raise(UiCmd cmd, Ref<DynamicObject> params) {
    const Channels ch = channels();
    if (!ch.req || !ch.res) orvek::raise("orvektui: UI not armed (ArmUI before Run)");
    // Once the screen has stopped no flight is taken, so no answer can be left behind.
    if (stopped_.load()) return stoppedResponse();
    bool idle = false;
    if (!inFlight_.compare_exchange_strong(idle, true))
        orvek::raise("orvektui: dialog already in flight");
    auto request = std::make_shared<UiRequest>();
    request->cmd = cmd;
    request->params = std::move(params);
    {
        // An answer given to an earlier flight that returned without it (a stop raced it) is
        // not this one's.
        std::lock_guard lock(uiMu_);
        UiResponsePtr stale;
        (void)ch.res->tryPop(stale);
        replied_.store(false);
        current_ = request.get();
    }
    struct EndFlight {
        UiProtocol& ui;
        ~EndFlight() {
            ui.setCurrent(nullptr);
            ui.inFlight_.store(false);
        }
    } endFlight {*this};
    if (stopped_.load()) return stoppedResponse();
    // The slot is free unless a stop left a request the drain never took; a stop answers this
    // one, and the answer is what counts.
    if (ch.req->tryPush(request) != QueueStatus::Ok) {
        UiRequestPtr stale;
        (void)ch.req->tryPop(stale);
        (void)ch.req->tryPush(std::move(request));
    }
    UiResponsePtr answer;
    (void)ch.res->pop(answer);
    return answer;
}

void UiProtocol::complete(UiResponsePtr response) {
    if (!response) return;
    std::lock_guard lock(uiMu_);
    if (current_ == nullptr) return;
    bool unanswered = false;
    if (!replied_.compare_exchange_strong(unanswered, true)) return;
    if (uiRes_) (void)uiRes_->tryPush(std::move(response));
}

void UiProtocol::completeRequest(const UiRequest* request, UiResponsePtr response) {
    if (!response || request == nullptr) return;
    // Under the lock the request in flight cannot change between the test and the answer,
    // and the push cannot wait: the slot holds at most the one answer of that request.
    std::lock_guard lock(uiMu_);
    if (current_ != request) return;
    bool unanswered = false;
    if (!replied_.compare_exchange_strong(unanswered, true)) return;
    if (uiRes_) (void)uiRes_->tryPush(std::move(response));
}

bool UiProtocol::answered(const UiRequest* request) const {
    std::lock_guard lock(uiMu_);
    return current_ != request || replied_.load();
}

void UiProtocol::setCurrent(const UiRequest* request) {
    std::lock_guard lock(uiMu_);
    current_ = request;
}

void UiProtocol::stopUI() {
    stopped_.store(true);
    complete(stoppedResponse());
    if (const std::shared_ptr<RequestQueue> req = requests()) {
        UiRequestPtr stale;
        (void)req->tryPop(stale);
    }
}

void UiProtocol::resumeUI() {
    stopped_.store(false);
}

} // namespace orvek::tui
