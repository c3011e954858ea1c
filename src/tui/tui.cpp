// The Tui singleton, its members (instance, onSend, onQuit), the Dialog type and the list
// of the interface's type registrations.
#include "tui/tui.h"

#include "collections/list.h"
#include "kernel/arg_checks.h"
#include "session/event_loop.h"
#include "tui/app_ui.h"
#include "tui/dialog.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::tui {

namespace {

Tui& tuiOf(const Value& v) {
    auto* t = v.as<Tui>();
    if (t != &Tui::instance()) raiseTypeMismatch("Tui", v);
    return *t;
}

// The event the loop hands a handler, or none: without a provider or a value nothing is
// popped; a value that is not an Event is popped and dropped.
Ref<Event> popEventOrNone(RunFrame& f) {
    if (f.rp == nullptr || f.rp->dataStack.len() == 0) return {};
    const Value v = f.rp->dataStack.pop();
    auto* e = v.as<Event>();
    return e != nullptr ? Ref<Event>(e) : Ref<Event>();
}

// The send event's line without its trailing line ends; empty for an event without a String
// first parameter.
std::string takeEventStringParam(RunFrame& f) {
    Ref<Event> e = popEventOrNone(f);
    if (!e) return {};
    const auto* params = e->params.as<AnyList>();
    if (params == nullptr || params->len() == 0) return {};
    const Value first = params->atAsAny(0);
    if (!first.isStr()) return {};
    std::string line(first.asStr());
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// ( -- tui )
void tuiInstance(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::ofObject(&Tui::instance()));
}

// ( event -- )
void tuiOnSend(RunFrame& f, const TypeObjPair& recv, int32_t) {
    Tui& tui = tuiOf(recv.obj);
    const std::string line = takeEventStringParam(f);
    if (line.empty()) return;
    if (std::shared_ptr<AppUI> ui = tui.chromeUI()) ui->runInterpret(f, line, true);
}

// ( event -- )
void tuiOnQuit(RunFrame& f, const TypeObjPair& recv, int32_t) {
    Tui& tui = tuiOf(recv.obj);
    (void)popEventOrNone(f);
    std::shared_ptr<AppUI> ui = tui.chromeUI();
    if (ui) {
        ui->quitFromLoop(f);
        return;
    }
    // Without a shell the loop is still closed, as the quit asks.
    (void)interpretSource(f.task, f.rp, "EventLoop.inst.close^");
}

constexpr MemberRow kTuiMembers[] = {
    classMethodRow("instance", tuiInstance),
    methodRow("onSend", tuiOnSend),
    methodRow("onQuit", tuiOnQuit),
};

} // namespace

Tui& Tui::instance() {
    static Tui* tui = [] {
        auto* t = new Tui;
        t->makeImmortal();
        return t;
    }();
    return *tui;
}

void Tui::registerType(Type& t) {
    {
        std::lock_guard lock(typMu_);
        typ_ = Ref<Type>(&t);
    }
    registerMembers(t, kTuiMembers);
}

Type* Tui::orvekType() const {
    std::lock_guard lock(typMu_);
    return typ_.get();
}

void Tui::bindChrome(std::shared_ptr<AppUI> ui) {
    std::lock_guard lock(chromeMu_);
    chrome_ = std::move(ui);
}

void Tui::unbindChrome() {
    std::shared_ptr<AppUI> old;
    std::lock_guard lock(chromeMu_);
    old.swap(chrome_);
}

std::shared_ptr<AppUI> Tui::chromeUI() const {
    std::lock_guard lock(chromeMu_);
    return chrome_;
}

std::vector<TypeReg> typeRegs() {
    // Both are the session's own types: nothing binds them process-wide, and the singleton
    // answers its type itself.
    TypeReg tui;
    tui.name = "Tui";
    tui.zero = &zeroNull;
    tui.checkCoerce = exactRecordCoerce<Tui>("Tui");
    tui.reg = [](Type& t) { Tui::instance().registerType(t); };
    TypeReg dialog;
    dialog.name = "Dialog";
    dialog.zero = &zeroNull;
    dialog.checkCoerce = exactRecordCoerce<Dialog>("Dialog");
    dialog.reg = registerDialog;
    return {tui, dialog};
}

} // namespace orvek::tui
