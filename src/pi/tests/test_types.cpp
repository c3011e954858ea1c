// A board test's type in one session.
#include "test_types.h"

#include "kernel/dictionary_context.h"
#include "kernel/task.h"
#include "types/builtin_creators.h"
#include "types/builtin_types.h"
#include "types/type_registrar.h"

namespace orvek::pi::test {

// Builds a type bound to the task's own registrar, adds its members and resolves it before the
// dictionary gets its word. A Fault thrown by any of these steps is returned as an Error; null
// means the type is ready.
Error registerSessionType(Task* task, std::string_view name, std::span<const MemberRow> rows) {
    try {
        TypeRegistrar& tr = *registrarOf(task->dc);
        auto t = makeRef<Type>(
            std::string(name), &zeroNull, makeNoneOnlyCheckCoerce(std::string(name)));
        t->setRegistrar(&tr);
        registerMembers(*t, rows);
        tr.registerCurrentType(t);
        tr.resolveRegistrations();
        addTypeDictionaryWord(task->dc, t.get());
    } catch (const Fault& f) {
        return f.asError();
    }
    return nullptr;
}

} // namespace orvek::pi::test
