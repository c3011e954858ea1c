// The prompt and field pages, their keys and buttons, the answers they send, and the drain that
// hands requests to the screen loop one at a time.
#include "tui/dialog_pages.h"

#include "kernel/format.h"
#include "tui/app_ui.h"
#include "tui/dialog.h"
#include "tui/field_entry.h"
#include "tui/shell_styles.h"

namespace orvek::tui {

namespace {

// Shows requests as dialog pages and turns buttons and keys into the responses that the raising
// lines wait for. A service thread takes requests from the protocol's queue and has the screen
// loop run dispatchUIReq(), which fills a page and remembers the request in shown_. finishPrompt()
// and finishFields() act only while their page is current; they go back to the main page and then
// answer shown_. build() must run before a request is dispatched, because the show methods fill
// widgets it creates.
constexpr int kPromptColumns = 60;
constexpr int kPromptRows = 10;
constexpr int kPromptBodyRows = 3;
constexpr int kFieldsColumns = 64;
constexpr int kInstructionRows = 2;
constexpr int kButtonRows = 3;
constexpr int kButtonColumns = 10;
constexpr int kNumberColumns = 14;
constexpr Style kErrorStyle {colors::kRed, Color::none(), kAttrNone};

UiResponsePtr errorResponse(std::string text) {
    auto r = std::make_shared<UiResponse>();
    r->status = UiStatus::Error;
    r->err = std::move(text);
    return r;
}

// Ok, a gap and Cancel, centred in their row.
std::shared_ptr<Flex> buttonRow(const WidgetPtr& ok, const WidgetPtr& cancel) {
    auto row = std::make_shared<Flex>(Flex::Direction::Row);
    // The empty items on both sides have equal shares, so the spare width splits evenly around the
    // buttons.
    row->add(nullptr, 0, 1);
    row->add(ok, kButtonColumns);
    row->add(nullptr, kButtonGap);
    row->add(cancel, kButtonColumns);
    row->add(nullptr, 0, 1);
    return row;
}

// The box centred across the screen, its height fixed or a share of the screen's.
WidgetPtr centred(const WidgetPtr& box, int columns, int rows, int share) {
    auto column = std::make_shared<Flex>(Flex::Direction::Column);
    column->add(nullptr, 0, 1);
    column->add(box, rows, share, true);
    column->add(nullptr, 0, 1);
    auto row = std::make_shared<Flex>(Flex::Direction::Row);
    row->add(nullptr, 0, 1);
    row->add(column, columns, 1, true);
    row->add(nullptr, 0, 1);
    return row;
}

std::string boxTitle(std::string_view title) {
    return " " + std::string(title) + " ";
}

} // namespace

// Unlike the field dialog's checks this never rejects a parameter: a missing entry or one of the
// wrong type leaves the default in place.
PromptParams readPromptParams(const DynamicObject* params) {
    PromptParams p {kDefaultPromptTitle, "", 1};
    if (params == nullptr) return p;
    Value v;
    if (params->tryGet("title", v) && v.isStr()) p.title = std::string(v.asStr());
    if (params->tryGet("bodyText", v) && v.isStr()) p.bodyText = std::string(v.asStr());
    if (params->tryGet("defaultButton", v) && v.isInt()) p.defaultButton = v.asInt();
    return p;
}

// Keeps the first three lines. For "a\nb\nc\nd" the newlines are found at 1, 3 and 5; end steps
// past the first two but stays on the third, so the result is "a\nb\nc" without a trailing
// newline. A body with fewer than three newlines is returned whole.
std::string trimPromptBody(std::string_view body) {
    size_t end = 0;
    for (int line = 0; line < kPromptBodyRows; line++) {
        end = body.find('\n', end);
        if (end == std::string_view::npos) return std::string(body);
        if (line + 1 < kPromptBodyRows) end++;
    }
    return std::string(body.substr(0, end));
}

DialogPages::DialogPages(AppUI& ui)
    : ui_(ui) { }

// The drain thread uses this object, so it must have ended before the members are destroyed.
DialogPages::~DialogPages() {
    stopUIReqDrain();
}

const std::string& DialogPages::pageOnShow() const {
    return ui_.pages_->current();
}

void DialogPages::build(Pages& pages) {
    pages.addPage("prompt", buildPromptPage(), false);
    pages.addPage("fields", buildFieldsPage(), false);
}

WidgetPtr DialogPages::buildPromptPage() {
    promptBody_ = std::make_shared<TextView>();
    promptBody_->setWrap(true);
    promptBody_->setAlign(Align::Center);
    promptOk_ = std::make_shared<Button>("Ok");
    promptCancel_ = std::make_shared<Button>("Cancel");
    promptOk_->setPressedFunc([this] { finishPrompt(1); });
    promptCancel_->setPressedFunc([this] { finishPrompt(0); });
    // A click moves the focus as well; the keys then go on from the button it chose.
    promptOk_->setFocusFunc([this] { promptFocusOk_ = true; });
    promptCancel_->setFocusFunc([this] { promptFocusOk_ = false; });
    auto bodyArea = std::make_shared<Flex>(Flex::Direction::Column);
    bodyArea->add(nullptr, 0, 1);
    bodyArea->add(promptBody_, kPromptBodyRows);
    bodyArea->add(nullptr, 0, 1);
    promptForm_ = std::make_shared<Flex>(Flex::Direction::Column);
    promptForm_->setBorder(true);
    promptForm_->setTitle(boxTitle(kDefaultPromptTitle));
    promptForm_->add(bodyArea, 0, 1);
    promptForm_->add(buttonRow(promptOk_, promptCancel_), kButtonRows, 1, true);
    promptForm_->setKeyFilter([this](const KeyEvent& key) -> std::optional<KeyEvent> {
        // With two buttons, forward and backward both mean the other one. Returning nullopt keeps
        // the key from going any further.
        if (key.code == KeyCode::Tab || key.code == KeyCode::Backtab) {
            promptFocusOk_ = !promptFocusOk_;
            focusPromptButton();
            return std::nullopt;
        }
        // Enter is handled here by promptFocusOk_ and does not reach the button, so that flag must
        // agree with the button that has the focus. Enter with a modifier is passed on.
        if (key.code == KeyCode::Enter && key.mods == kModNone) {
            activateFocusedPromptButton();
            return std::nullopt;
        }
        if (key.code == KeyCode::Esc) {
            finishPrompt(0);
            return std::nullopt;
        }
        return key;
    });
    return centred(promptForm_, kPromptColumns, kPromptRows, 1);
}

WidgetPtr DialogPages::buildFieldsPage() {
    fieldsInstr_ = std::make_shared<TextView>();
    fieldsInstr_->setWrap(true);
    fieldsForm_ = std::make_shared<Form>();
    fieldsError_ = std::make_shared<TextView>();
    fieldsError_->setWrap(true);
    fieldsError_->setTextStyle(kErrorStyle);
    fieldsOk_ = std::make_shared<Button>("Ok");
    fieldsCancel_ = std::make_shared<Button>("Cancel");
    fieldsOk_->setPressedFunc([this] { acceptFields(); });
    fieldsCancel_->setPressedFunc([this] { finishFields(0, {}); });
    fieldsButtons_ = buttonRow(fieldsOk_, fieldsCancel_);
    fieldsRoot_ = std::make_shared<Flex>(Flex::Direction::Column);
    fieldsRoot_->setBorder(true);
    fieldsRoot_->setTitle(" Fields ");
    // Only Esc is taken here; Tab, Enter and typed text go on to the form, its inputs and the
    // buttons.
    fieldsRoot_->setKeyFilter([this](const KeyEvent& key) -> std::optional<KeyEvent> {
        if (key.code != KeyCode::Esc) return key;
        finishFields(0, {});
        return std::nullopt;
    });
    layOutFieldsRoot(false);
    // A quarter of the screen above and below: the box takes two shares of four.
    return centred(fieldsRoot_, kFieldsColumns, 0, 2);
}

// Built anew for each dialog: without an instruction its two rows go to the form instead of
// staying blank. The clear() keeps widgets from an earlier layout from being added twice.
void DialogPages::layOutFieldsRoot(bool withInstruction) {
    fieldsRoot_->clear();
    if (withInstruction) fieldsRoot_->add(fieldsInstr_, kInstructionRows);
    fieldsRoot_->add(fieldsForm_, 0, 1, true);
    fieldsRoot_->add(fieldsError_, 1);
    fieldsRoot_->add(fieldsButtons_, kButtonRows);
}

void DialogPages::dispatchUIReq(const UiRequestPtr& request) {
    // There is no request to name here, so the error goes through complete() and not
    // completeRequest().
    if (!request) {
        UiProtocol::instance().complete(errorResponse("nil UiRequest"));
        return;
    }
    UiProtocol& protocol = UiProtocol::instance();
    // A break or an interrupt may have answered it before it got here: no page for it then.
    if (protocol.answered(request.get())) return;
    switch (request->cmd) {
    case UiCmd::Prompt:
        showPromptReq(*request);
        break;
    case UiCmd::Fields:
        // The language side checked the same object just before; only another task changing
        // it meanwhile can break a rule now, and then no page opens for it.
        try {
            showFieldReq(*request);
        } catch (const Fault& f) {
            protocol.completeRequest(request.get(), errorResponse(f.message()));
            return;
        }
        break;
    default:
        protocol.completeRequest(request.get(),
            errorResponse(format("unsupported UiCmd %d", static_cast<int32_t>(request->cmd))));
        return;
    }
    // Reached only after a page has opened. The refused requests were answered above and returned,
    // so shown_ never names one of them.
    shown_ = request;
}

void DialogPages::showPromptReq(const UiRequest& request) {
    const PromptParams p = readPromptParams(request.params.get());
    promptForm_->setTitle(boxTitle(p.title));
    promptBody_->setText(trimPromptBody(p.bodyText));
    // Any number but 0 selects Ok, since the prompt's parameters are not range checked.
    promptFocusOk_ = p.defaultButton != 0;
    ui_.pages_->switchTo("prompt");
    focusPromptButton();
}

void DialogPages::focusPromptButton() {
    ui_.app().setFocus(promptFocusOk_ ? promptOk_.get() : promptCancel_.get());
}

void DialogPages::activateFocusedPromptButton() {
    finishPrompt(promptFocusOk_ ? 1 : 0);
}

// The page check drops a press that comes after the dialog has closed. The main page is back
// before the answer goes out, so the raising line does not resume with the dialog still on show.
void DialogPages::finishPrompt(int32_t choice) {
    if (ui_.pages_->current() != "prompt") return;
    returnToMain();
    answerShown(completeChoice(choice));
}

void DialogPages::showFieldReq(const UiRequest& request) {
    // Validation comes before any widget is changed, so a fault leaves the page and the inputs of
    // the last dialog as they were.
    FieldDialogParams p = validateFieldDialogParams(request.params.get());
    fieldDefs_ = std::move(p.fields);
    fieldsError_->setText("");
    fieldsRoot_->setTitle(boxTitle(p.title));
    const std::string_view instruction = trimUnicodeSpace(p.bodyText);
    fieldsInstr_->setText(std::string(instruction));
    layOutFieldsRoot(!instruction.empty());
    // Must come before the new inputs are added, as it empties both the form and fieldsCtrls_,
    // whose indexes have to match.
    dropFieldInputs();
    for (const FieldDef& def : fieldDefs_)
        addFieldInput(def);
    fieldsForm_->setFocusIndex(0);
    ui_.pages_->switchTo("fields");
    ui_.app().setFocus(fieldsForm_.get());
}

// The inputs of the last dialog go; the edit target must not be left pointing at one.
void DialogPages::dropFieldInputs() {
    for (const FieldCtrl& c : fieldsCtrls_)
        if (c.input && ui_.editTarget_ == c.input.get()) ui_.editTarget_ = ui_.prompt_.get();
    fieldsForm_->clear();
    fieldsCtrls_.clear();
}

// Exactly one of check and input is set, chosen by the kind. acceptFields() relies on this when it
// picks the pointer to read.
void DialogPages::addFieldInput(const FieldDef& def) {
    FieldCtrl c {def, nullptr, nullptr};
    if (def.kind == FieldKind::Bool) {
        c.check = std::make_shared<CheckBox>();
        c.check->setLabel(def.name + " ");
        c.check->setChecked(def.defaultValue.asBool());
        fieldsForm_->addItem(c.check);
    } else {
        c.input = std::make_shared<InputField>();
        c.input->setLabel(def.name + ": ");
        if (def.kind != FieldKind::String) c.input->setFieldWidth(kNumberColumns);
        c.input->setText(formatDefault(def.name, def.kind, def.defaultValue));
        // Lets this input become the edit target, which is why dropFieldInputs() has to move the
        // target back to the prompt before the input goes.
        ui_.trackEditTarget(*c.input);
        fieldsForm_->addItem(c.input);
    }
    fieldsCtrls_.push_back(std::move(c));
}

// Reads the inputs in field order into a new object. The first entry that does not parse ends the
// attempt: nothing is sent, the page stays open and the other inputs keep their text.
void DialogPages::acceptFields() {
    auto fields = makeRef<DynamicObject>(fieldsCtrls_.size());
    for (size_t i = 0; i < fieldsCtrls_.size(); i++) {
        const FieldCtrl& c = fieldsCtrls_[i];
        Value v;
        switch (c.def.kind) {
        case FieldKind::String:
            v = Value::ofStr(c.input->text());
            break;
        case FieldKind::Bool:
            v = Value::ofBool(c.check->checked());
            break;
        case FieldKind::Int:
            if (std::optional<int32_t> n = parseIntEntry(c.input->text())) {
                v = Value::ofInt(*n);
            } else {
                refuseEntry(i, ": not an integer");
                return;
            }
            break;
        case FieldKind::Float:
            if (std::optional<float> x = parseFloatEntry(c.input->text())) {
                v = Value::ofFloat(*x);
            } else {
                refuseEntry(i, ": not a float");
                return;
            }
            break;
        }
        fields->set(c.def.name, std::move(v));
    }
    finishFields(1, fields);
}

// Called for Int and Float fields only, so c.input is set. The index serves both fieldsCtrls_ and
// the form because items are added to the two in step.
void DialogPages::refuseEntry(size_t index, std::string_view why) {
    const FieldCtrl& c = fieldsCtrls_[index];
    fieldsError_->setText(c.def.name + std::string(why));
    fieldsForm_->setFocusIndex(static_cast<int>(index));
    ui_.app().setFocus(c.input.get());
}

// Only Ok carries the entered values; any other choice is sent as a plain Cancel and drops them.
void DialogPages::finishFields(int32_t choice, Ref<DynamicObject> fields) {
    if (ui_.pages_->current() != "fields") return;
    returnToMain();
    answerShown(choice == 1 ? completeFields(1, std::move(fields)) : completeChoice(0));
}

void DialogPages::cancelDialogIfOpen() {
    const std::string& page = ui_.pages_->current();
    if (page == "fields") {
        finishFields(0, {});
    } else if (page == "prompt") {
        finishPrompt(0);
    } else {
        // No page is on show, so there is no shown_ request to finish. A request answered before
        // it is dispatched is then skipped by the answered() test in dispatchUIReq().
        UiProtocol::instance().complete(completeChoice(0));
    }
}

// Only takes the page away; the request already has its answer, so none is sent.
void DialogPages::closeAnsweredDialog() {
    const std::string& page = ui_.pages_->current();
    if ((page == "prompt" || page == "fields") && UiProtocol::instance().answered(shown_.get()))
        returnToMain();
}

void DialogPages::answerShown(UiResponsePtr response) {
    // Cleared before the answer goes out, so a later call cannot answer the same request again.
    const UiRequestPtr shown = std::exchange(shown_, nullptr);
    UiProtocol::instance().completeRequest(shown.get(), std::move(response));
}

// While the line that raised the dialog still runs the prompt takes no focus; nothing has it
// then, rather than a button or input of a page no longer on show.
void DialogPages::returnToMain() {
    ui_.pages_->switchTo("main");
    App& app = ui_.app();
    TextArea* prompt = ui_.prompt_.get();
    app.setFocus(prompt);
    if (app.focus() != prompt) app.setFocus(nullptr);
    // Set even when the prompt refused the focus, so the target does not stay on an input of the
    // closed dialog.
    ui_.editTarget_ = prompt;
}

void DialogPages::startUIReqDrain() {
    // Arming comes before the thread starts, because drain() asks for the queue once and ends if
    // there is none.
    UiProtocol::instance().armUI();
    std::lock_guard lock(drainMu_);
    // A second call while the thread is there starts no other. If the spawn fails, drain_ stays
    // empty and a later call can try again.
    if (drain_) return;
    Outcome<ServiceThread> t
        = spawnServiceThread("tui-dialogs", [this](std::stop_token st) { drain(std::move(st)); });
    if (t) drain_ = std::move(t).value();
}

void DialogPages::stopUIReqDrain() {
    ServiceThread t;
    {
        std::lock_guard lock(drainMu_);
        // The handle is moved out under the lock and waited for outside it, so drainMu_ is not
        // held during the wait. A second stop finds an empty handle.
        t = std::exchange(drain_, ServiceThread {});
    }
    t.requestStop();
    t.wait();
}

// A request that finds no memory to show, here or on the screen, is answered with that error:
// the line that raised it waits for its answer.
void DialogPages::drain(std::stop_token st) {
    const std::shared_ptr<UiProtocol::RequestQueue> requests = UiProtocol::instance().requests();
    if (!requests) return;
    UiRequestPtr request;
    while (requests->pop(request, st) == QueueStatus::Ok) {
        bool shown = true;
        // The exception is caught inside, where the dispatch runs, and passed back through shown.
        // The locals are captured by reference, so this relies on runOnScreen() not returning
        // while the dispatch may still run.
        const auto dispatch = [this, &request, &shown] {
            try {
                dispatchUIReq(request);
            } catch (const std::bad_alloc&) {
                shown = false;
            }
        };
        bool opened = false;
        try {
            opened = ui_.app().runOnScreen(dispatch);
        } catch (const std::bad_alloc&) {
            // Here runOnScreen() itself ran out of memory. Setting opened picks the "out of
            // memory" text over the one for a stopped screen.
            opened = true;
            shown = false;
        }
        // The screen has stopped: nothing will ever show this request.
        const char* failed = !opened ? kUiStoppedText : !shown ? "out of memory" : nullptr;
        if (failed != nullptr) {
            (void)retryOutOfMemory(st, [&] {
                UiProtocol::instance().completeRequest(request.get(), errorResponse(failed));
            });
        }
        // Lets go of the request before pop() waits again, so an answered one is not kept alive
        // until the next arrives.
        request.reset();
    }
}

} // namespace orvek::tui
