// What the kernel asks of a dictionary context's type registrar: how many types it holds,
// which type sits at a position or under a name, and the roll-back of a compile unit. The
// registrar itself belongs to the type system.
#pragma once

#include "kernel/writer_lock.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvek {

class Type;

class ContextTypes {
public:
    virtual ~ContextTypes() = default;
    // The writer lock of the context the registrar belongs to; the registrar files its types
    // and their members under it.
    virtual WriterLockRef writerLock() const = 0;
    virtual int32_t len() const noexcept = 0;
    virtual Type* getByTypeIdx(int32_t idx) const = 0;
    // The context's own type of that name, without looking at parent registrars.
    virtual Type* getLocal(std::string_view name) const = 0;
    virtual std::vector<Type*> types() const = 0;
    // Removes the types at start and above.
    virtual void rollbackTo(int32_t start) = 0;
    // Faults with the format (type, method, ctKeep) when one of the first typeKeep types keeps
    // a method written in the language whose body lies at or past ctKeep.
    virtual void refuseIfSurvivingOrvekMethods(
        int32_t ctKeep, int32_t typeKeep, std::string_view fmt) const = 0;
};

} // namespace orvek
