// Word values as the language sees them: a live word or the empty reference, the guard on
// changes to a word, and the flags a maker of words pops.
#include "types/word_types.h"

#include "kernel/builtin_catalog.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

namespace orvek {

// Words of a sealed context are shared by every session and those of a locked one by its
// child tasks, so their fields change only while the context itself may change; and only by
// a task whose mask is no narrower than the mask the word was made under.
void guardWordWrite(const Word& w) {
    if (w.moduleId != 0 && w.ordIdx >= 0) {
        const Module* m = Modules::instance().moduleByID(w.moduleId);
        if (m && m->dc) m->dc->panicIfLockedOrSealed("change word");
    }
    refuseWordChange(threadRunTask(), w);
}

// The live word of a Word value; none for the empty reference.
Word* wordOrNone(const Value& v) {
    if (auto* w = v.as<Word>()) return w;
    if (v.as<EmptyWordRef>()) return nullptr;
    raiseTypeMismatch("Word", v);
}

Word& liveWord(const Value& v) {
    Word* w = wordOrNone(v);
    if (!w) raise("Word: empty Word reference");
    return *w;
}

Type* EmptyWordRef::orvekType() const {
    return builtinType(BuiltinType::Word);
}

Value emptyWordRef() {
    static const Ref<EmptyWordRef> empty = [] {
        auto e = makeRef<EmptyWordRef>();
        e->makeImmortal();
        return e;
    }();
    return Value::of(empty);
}

Value wordValue(Word* w) {
    return w ? Value::ofObject(w) : emptyWordRef();
}

Ref<Word> popLiveWord(ValueStack& s) {
    Value v = s.pop();
    return Ref<Word>(&liveWord(v));
}

WordFlag popWordFlags(ValueStack& s, const char* maker) {
    Value f = s.pop();
    if (!f.isIntegral()) raisef("%s: flags expected Int or Uint", maker);
    return static_cast<WordFlag>(f.isUint() ? f.asUint() : static_cast<uint32_t>(f.asInt()));
}

} // namespace orvek
