// The language side of the dialogs: the members of the type Dialog, the field dialog's
// parameter object with its defaults and its checks, and the reading of an answer back onto
// the data stack. Raising a request and waiting is the protocol's (ui_protocol.h); showing the
// pages is the shell's (dialog_pages.h).
#pragma once

#include "kernel/task.h"
#include "tui/ui_protocol.h"
#include "types/type.h"

#include <string>
#include <vector>

namespace orvek::tui {

// The field dialog has at most this many inputs.
inline constexpr int32_t kMaxDialogFields = 8;
inline constexpr char kDefaultFieldsTitle[] = "Information Request";
inline constexpr char kDefaultPromptTitle[] = "Prompt";

// Parameters that passed validateFieldDialogParams.
struct FieldDialogParams {
    std::string title;
    std::string bodyText;
    int32_t defaultButton = 1;
    std::vector<FieldDef> fields;
};

// registerDialog: btnOk, btnCancel, showDefaultPrompt, newFieldDialogParams, showFieldDialog.
void registerDialog(Type& t);

// A new parameter object holding the defaults, in this order: title, defaultButton,
// bodyText, and an empty fields object.
Ref<DynamicObject> mintFieldDialogParams();

// Checks the parameters in a fixed order and faults at the first rule broken, so the message
// a caller sees does not depend on which later fields happen to be wrong too.
FieldDialogParams validateFieldDialogParams(const DynamicObject* params);

// The button chosen, or a fault for an answer that does not carry one.
int32_t choiceFromResponse(const UiResponse* response);

// Pushes the entered values and true after Ok, or false alone after Cancel.
void pushFieldDialogResult(RunFrame& frame, const UiResponse* response);

} // namespace orvek::tui
