// The host value behind the language type Tui: the one bridge between language code and the
// running shell. Its methods onSend and onQuit are the handlers of the shell's Send and Quit
// events; it holds the binding to the shell that the handlers find the panes through.
#pragma once

#include "session/session_type.h"
#include "types/type.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvek::tui {

class AppUI;

class Tui final : public Object {
public:
    // The process's one, never destroyed.
    static Tui& instance();

    // registerTui: keeps the type and adds instance, onSend and onQuit, in this order.
    void registerType(Type& t);

    // The running shell, set while RunTUI runs; chromeUI gives null while none is bound.
    void bindChrome(std::shared_ptr<AppUI> ui);
    void unbindChrome();
    std::shared_ptr<AppUI> chromeUI() const;

    std::string hostTypeName() const override { return "Tui"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    Tui() = default;
    mutable std::mutex typMu_;
    Ref<Type> typ_;
    mutable std::mutex chromeMu_;
    std::shared_ptr<AppUI> chrome_;
};

// The empty record that stands for the language type Dialog, whose members are class members.
class Dialog final : public Object {
public:
    std::string hostTypeName() const override { return "Dialog"; }
};

// The interface's types in registration order: Tui, then Dialog.
std::vector<TypeReg> typeRegs();

} // namespace orvek::tui
