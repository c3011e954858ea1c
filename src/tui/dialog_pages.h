// The screen side of the dialogs: the drain that hands each request of the dialog protocol to
// the screen loop, the prompt page and the field page of the shell's root pages, and the code
// that turns a button press into the answer that wakes the waiting language thread.
//
// Threads: everything but the drain runs on the screen thread. The drain only waits for
// requests and hands each over as a queued screen update, waiting until that has run.
#pragma once

#include "kernel/service_threads.h"
#include "tui/button.h"
#include "tui/check_box.h"
#include "tui/flex.h"
#include "tui/form.h"
#include "tui/input_field.h"
#include "tui/pages.h"
#include "tui/text_view.h"
#include "tui/ui_protocol.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvek::tui {

class AppUI;

// A prompt's parameters as its page reads them, defaults in place of missing ones.
struct PromptParams {
    std::string title;
    std::string bodyText;
    int32_t defaultButton = 1;
};
PromptParams readPromptParams(const DynamicObject* params);
// The body's first three lines at most.
std::string trimPromptBody(std::string_view body);

class DialogPages {
public:
    explicit DialogPages(AppUI& ui);
    ~DialogPages();
    DialogPages(const DialogPages&) = delete;
    DialogPages& operator=(const DialogPages&) = delete;

    // buildPromptPage and buildFieldsPage, added hidden as "prompt" and "fields".
    void build(Pages& pages);
    // Arms the protocol's channels and starts the drain; once.
    void startUIReqDrain();
    // Ends the drain and waits for it; a request it holds is answered "UI stopped".
    void stopUIReqDrain();

    // The screen thread.
    void dispatchUIReq(const UiRequestPtr& request);
    void focusPromptButton();
    void activateFocusedPromptButton();
    void finishPrompt(int32_t choice);
    void acceptFields();
    void finishFields(int32_t choice, Ref<DynamicObject> fields);
    // Answers an open dialog with Cancel, also one whose page has not opened yet.
    void cancelDialogIfOpen();
    // Leaves a dialog page whose request was answered elsewhere (an interrupt).
    void closeAnsweredDialog();

    // The root page on show, and the widgets, for the screen thread.
    const std::string& pageOnShow() const;
    Flex& promptForm() { return *promptForm_; }
    TextView& promptBody() { return *promptBody_; }
    Button& promptOk() { return *promptOk_; }
    Button& promptCancel() { return *promptCancel_; }
    bool promptFocusOk() const { return promptFocusOk_; }
    Flex& fieldsRoot() { return *fieldsRoot_; }
    TextView& fieldsInstr() { return *fieldsInstr_; }
    Form& fieldsForm() { return *fieldsForm_; }
    TextView& fieldsError() { return *fieldsError_; }
    Button& fieldsOk() { return *fieldsOk_; }
    Button& fieldsCancel() { return *fieldsCancel_; }

private:
    // One input of the field page: a text input, or a check box for a Bool field.
    struct FieldCtrl {
        FieldDef def;
        std::shared_ptr<InputField> input;
        std::shared_ptr<CheckBox> check;
    };

    WidgetPtr buildPromptPage();
    WidgetPtr buildFieldsPage();
    void layOutFieldsRoot(bool withInstruction);
    void showPromptReq(const UiRequest& request);
    void showFieldReq(const UiRequest& request);
    void addFieldInput(const FieldDef& def);
    void dropFieldInputs();
    void refuseEntry(size_t index, std::string_view why);
    void answerShown(UiResponsePtr response);
    void returnToMain();
    void drain(std::stop_token st);

    AppUI& ui_;
    std::shared_ptr<Flex> promptForm_;
    std::shared_ptr<TextView> promptBody_;
    std::shared_ptr<Button> promptOk_, promptCancel_;
    bool promptFocusOk_ = true;
    std::shared_ptr<Flex> fieldsRoot_;
    std::shared_ptr<TextView> fieldsInstr_;
    std::shared_ptr<Form> fieldsForm_;
    std::shared_ptr<TextView> fieldsError_;
    std::shared_ptr<Flex> fieldsButtons_;
    std::shared_ptr<Button> fieldsOk_, fieldsCancel_;
    std::vector<FieldDef> fieldDefs_;
    std::vector<FieldCtrl> fieldsCtrls_;
    // The request whose page is on show, until the page answers it.
    UiRequestPtr shown_;

    std::mutex drainMu_;
    ServiceThread drain_;
};

} // namespace orvek::tui
