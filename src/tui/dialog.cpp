// The members of Dialog, the field dialog's parameter checks and the reading of answers.
#include "tui/dialog.h"

#include "kernel/arg_checks.h"
#include "kernel/format.h"
#include "kernel/run_provider.h"
#include "types/member_table.h"

namespace orvek::tui {

namespace {

// Turns calls on the type Dialog into UI requests and their responses back into values on the data
// stack. Parameters travel in a DynamicObject, and the field dialog's are checked before the
// request is raised. Both dialogs read the pressed button through choiceFromResponse(), so a
// failed request becomes a fault in the same way for each. A choice of 0 is Cancel; Ok is sent as
// 1.
constexpr std::string_view kShowFields = "Dialog.showFieldDialog";

[[noreturn]] void raiseFields(std::string_view what) {
    raisef("%s: %s", kShowFields, what);
}

Value buttonValue(const Value&, int32_t subCode) {
    return Value::ofInt(subCode);
}

// A kind per accepted type of a field's default; false for every other value.
bool fieldKindOf(const Value& v, FieldKind& kind) {
    if (v.isStr()) {
        kind = FieldKind::String;
    } else if (v.isBool()) {
        kind = FieldKind::Bool;
    } else if (v.isInt()) {
        kind = FieldKind::Int;
    } else if (v.isFloat()) {
        kind = FieldKind::Float;
    } else {
        return false;
    }
    return true;
}

// A missing title takes the default, but one that is present must be a String with more than white
// space in it. The trimmed text is returned.
std::string checkedTitle(const DynamicObject& params) {
    Value v;
    if (!params.tryGet("title", v)) return kDefaultFieldsTitle;
    if (!v.isStr()) raiseFields("title must be String");
    const std::string_view title = trimUnicodeSpace(v.asStr());
    if (title.empty()) raiseFields("title must be non-empty");
    return std::string(title);
}

// When absent, Ok (1) is the default. The type is checked before the value, since asInt() is read
// only once the value is known to be an Int.
int32_t checkedDefaultButton(const DynamicObject& params) {
    Value v;
    if (!params.tryGet("defaultButton", v)) return 1;
    if (!v.isInt()) raiseFields("defaultButton must be Int");
    if (v.asInt() != 0 && v.asInt() != 1) raiseFields("defaultButton must be btnOk or btnCancel");
    return v.asInt();
}

std::string checkedBodyText(const DynamicObject& params) {
    Value v;
    if (!params.tryGet("bodyText", v)) return {};
    if (!v.isStr()) raiseFields("bodyText must be String");
    return std::string(v.asStr());
}

std::vector<FieldDef> checkedFields(const DynamicObject& params) {
    Value v;
    if (!params.tryGet(kFieldsField, v)) raiseFields("missing fields");
    const auto* fields = v.as<DynamicObject>();
    if (fields == nullptr) raiseFields("fields must be a DynamicObject");
    // One copy of the entries: another task changing the object meanwhile cannot make the
    // count checked differ from the fields read.
    const std::vector<DynamicObject::Item> items = fields->items();
    const auto n = static_cast<int32_t>(items.size());
    if (n < 1 || n > kMaxDialogFields)
        raisef("%s: fields count %d not in 1..%d", kShowFields, n, kMaxDialogFields);
    std::vector<FieldDef> defs;
    defs.reserve(items.size());
    for (const DynamicObject::Item& item : items) {
        FieldDef def;
        def.name = std::string(item.name);
        // The type of the default value decides the kind of input, so a field without a usable
        // default cannot be shown and faults here.
        if (!fieldKindOf(item.value, def.kind))
            raisef("%s: field %q has unsupported type %T", kShowFields, def.name, item.value);
        def.defaultValue = item.value;
        defs.push_back(std::move(def));
    }
    return defs;
}

// ( body -- choice )
void showDefaultPrompt(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string body = popStringArg(f.rp->dataStack, "Dialog.showDefaultPrompt");
    auto params = makeRef<DynamicObject>(3);
    params->set("title", Value::ofStr(kDefaultPromptTitle));
    params->set("bodyText", Value::ofStr(body));
    params->set("defaultButton", Value::ofInt(1));
    const UiResponsePtr answer = UiProtocol::instance().raise(UiCmd::Prompt, params);
    f.rp->dataStack.push(Value::ofInt(choiceFromResponse(answer.get())));
}

// ( -- params )
void newFieldDialogParams(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(mintFieldDialogParams()));
}

// ( params -- fields true | false )
void showFieldDialog(RunFrame& f, const TypeObjPair&, int32_t) {
    const Value v = f.rp->dataStack.pop();
    // Tested ahead of the cast so that nil gets its own message and not a type mismatch.
    if (v.isNull()) raiseFields("nil params");
    auto* params = v.as<DynamicObject>();
    if (params == nullptr) raiseArgMismatch(kShowFields, "DynamicObject", v);
    (void)validateFieldDialogParams(params);
    // The request carries the caller's object, not the checked copy, which is why the page
    // validates it again before it opens.
    const UiResponsePtr answer
        = UiProtocol::instance().raise(UiCmd::Fields, Ref<DynamicObject>(params));
    pushFieldDialogResult(f, answer.get());
}

// The 1 and 0 are the same numbers that checkedDefaultButton() accepts and that the pages send
// back as the choice.
constexpr MemberRow kDialogMembers[] = {
    classPropertyRow("btnOk", "Int", buttonValue, nullptr, 1),
    classPropertyRow("btnCancel", "Int", buttonValue, nullptr, 0),
    classMethodRow("showDefaultPrompt", showDefaultPrompt),
    classMethodRow("newFieldDialogParams", newFieldDialogParams),
    classMethodRow("showFieldDialog", showFieldDialog),
};

} // namespace

void registerDialog(Type& t) {
    registerMembers(t, kDialogMembers);
}

// The result does not pass validation as it stands: the caller must first put at least one entry
// into its fields object.
Ref<DynamicObject> mintFieldDialogParams() {
    auto params = makeRef<DynamicObject>(4);
    params->set("title", Value::ofStr(kDefaultFieldsTitle));
    params->set("defaultButton", Value::ofInt(1));
    params->set("bodyText", Value::ofStr(""));
    params->set(kFieldsField, Value::of(makeRef<DynamicObject>()));
    return params;
}

// With both a blank title and no fields, the fault names the title.
FieldDialogParams validateFieldDialogParams(const DynamicObject* params) {
    if (params == nullptr) raiseFields("nil params");
    FieldDialogParams out;
    out.title = checkedTitle(*params);
    out.defaultButton = checkedDefaultButton(*params);
    out.bodyText = checkedBodyText(*params);
    out.fields = checkedFields(*params);
    return out;
}

// The status is looked at before the result, because an error response carries its text in err and
// need not have a result. The number itself is not limited to 0 and 1.
int32_t choiceFromResponse(const UiResponse* response) {
    if (response == nullptr) raise("Dialog: nil UiResponse");
    if (response->status != UiStatus::Ok) raisef("Dialog: %s", response->err);
    if (!response->result) raise("Dialog: nil Result");
    const Value choice = response->result->get(kChoiceField);
    if (choice.isNull()) raisef("Dialog: missing %s", kChoiceField);
    if (!choice.isInt()) raisef("Dialog: %s has type %T", kChoiceField, choice);
    return choice.asInt();
}

// choiceFromResponse() has already faulted on a null response or result, so both can be
// dereferenced below. After Ok the fields lie under true; after Cancel there is only false, so the
// caller must test the top value before taking another.
void pushFieldDialogResult(RunFrame& frame, const UiResponse* response) {
    if (choiceFromResponse(response) == 0) {
        frame.rp->dataStack.push(Value::ofBool(false));
        return;
    }
    Value fields;
    if (!response->result->tryGet(kFieldsField, fields))
        raisef("%s: Ok response missing fields", kShowFields);
    // Both checks come before the first push, so a malformed answer faults without leaving part of
    // a result on the stack.
    if (fields.as<DynamicObject>() == nullptr)
        raisef("%s: Ok response fields not a DynamicObject (got %T)", kShowFields, fields);
    frame.rp->dataStack.push(fields);
    frame.rp->dataStack.push(Value::ofBool(true));
}

} // namespace orvek::tui
