// The dialog request protocol between language code and the screen: one dialog at a time is
// raised from any thread and blocks its raiser until the screen (or the interrupt watcher,
// or the screen's stop) answers it once. The records that travel in it are defined here.
#pragma once

#include "kernel/blocking_queue.h"
#include "kernel/value.h"
#include "types/dynamic_object.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace orvek::tui {

enum class UiCmd : int32_t { Prompt = 1, Fields = 2 };
enum class UiStatus : int32_t { Ok = 0, Error = 1 };
enum class FieldKind : int32_t { String = 0, Bool = 1, Int = 2, Float = 3 };

// The names of a result's fields.
inline constexpr char kChoiceField[] = "choice";
inline constexpr char kFieldsField[] = "fields";

// One input of a field dialog.
struct FieldDef {
    std::string name;
    FieldKind kind = FieldKind::String;
    Value defaultValue;
};

// One dialog request: which dialog, and its parameters read by name.
struct UiRequest {
    UiCmd cmd = UiCmd::Prompt;
    Ref<DynamicObject> params;
};

// One answer: Ok with a result holding `choice` (and `fields` after Ok in a field dialog), or
// Error with the reason.
struct UiResponse {
    UiStatus status = UiStatus::Ok;
    std::string err;
    Ref<DynamicObject> result;
};

using UiRequestPtr = std::shared_ptr<UiRequest>;
using UiResponsePtr = std::shared_ptr<UiResponse>;

// The answer "the dialog was shown and this button chosen" (1 Ok, 0 Cancel), with the entered
// values when given.
UiResponsePtr completeChoice(int32_t choice);
UiResponsePtr completeFields(int32_t choice, Ref<DynamicObject> fields);

// The text that answers every request once the screen has stopped.
inline constexpr char kUiStoppedText[] = "UI stopped";

class UiProtocol {
public:
    using RequestQueue = BlockingQueue<UiRequestPtr>;

    // The process's one, which the interface, the dialog words and the signal watcher share.
    static UiProtocol& instance();

    // Makes the one-slot request and answer channels once; later calls do nothing. The
    // channels stay for the rest of the process.
    void armUI();
    // The request side the screen's drain reads from; null before armUI.
    std::shared_ptr<RequestQueue> requests() const;

    // Raises one dialog and waits for its answer. Faults "orvektui: UI not armed (ArmUI before
    // Run)" before armUI and "orvektui: dialog already in flight" while another waits; once the
    // screen has stopped it answers at once with status Error and "UI stopped", taking no flight.
    UiResponsePtr raise(UiCmd cmd, Ref<DynamicObject> params);
    // Delivers the answer to the dialog in flight; nothing for a null answer, with nothing in
    // flight, or when the dialog has its answer already. Never waits, so the signal watcher may
    // call it on every interrupt.
    void complete(UiResponsePtr response);
    // The same for the request given only: nothing once that request has its answer, so a
    // page left open for a request answered elsewhere cannot answer the next one.
    void completeRequest(const UiRequest* request, UiResponsePtr response);
    // Whether the request has its answer, or is not the one in flight at all.
    bool answered(const UiRequest* request) const;

    // The screen stops serving dialogs: the one in flight, and every one raised later, gets
    // status Error "UI stopped" at once. A request the drain never took is dropped.
    void stopUI();
    // The screen serves dialogs again (a new run of the interface).
    void resumeUI();

    bool inFlight() const noexcept { return inFlight_.load(); }

private:
    struct Channels {
        std::shared_ptr<RequestQueue> req;
        std::shared_ptr<BlockingQueue<UiResponsePtr>> res;
    };
    Channels channels() const;
    void setCurrent(const UiRequest* request);

    mutable std::mutex uiMu_;
    std::shared_ptr<RequestQueue> uiReq_;
    std::shared_ptr<BlockingQueue<UiResponsePtr>> uiRes_;
    // The request in flight, for answers meant for one request; guarded by uiMu_.
    const UiRequest* current_ = nullptr;
    std::atomic<bool> inFlight_ {false};
    std::atomic<bool> replied_ {false};
    std::atomic<bool> stopped_ {false};
};

} // namespace orvek::tui
