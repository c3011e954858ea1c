// Language-written methods: header parsing, the checks at colon start, registration at the
// end of the definition, the call that nests into the body, and poisoning after roll-back.
#include "types/orvek_method.h"

#include "kernel/dictionary_context.h"
#include "kernel/run_loop.h"
#include "kernel/text_io.h"
#include "types/type_registrar.h"

namespace orvek {

namespace {

// Takes a colon definition named Type#method or Type##method from its name to a callable member.
// The header parser splits the name, the preparation checks the type and its ancestors for
// clashes, and registration stores the module and colon code in a method record that the type
// owns. A call uses those two numbers to start the body, with the receiver on the object stack.
// Poisoning later finds the same records by their isOrvekMethod flag.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        // Empty parts are kept, which the header parser relies on to refuse bad names: "#run"
        // gives an empty part and "run", and "a#b#c" gives three parts. The parts are views into s
        // and must not outlive it.
        parts.push_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + sep.size();
    }
}

// The walk starts at t itself, so a caller that wants inherited names alone passes the parent. A
// null t gives false.
bool anyMemberAlongChain(Type* t, std::string_view n) {
    for (Type* l = t; l; l = l->getParent()) {
        if (l->ownMemberNameTaken(n)) return true;
    }
    return false;
}

} // namespace

void callOrvekMethod(const MethodMetadata& mm, RunFrame& frame, const TypeObjPair& pair) {
    if (!frame.rp || !frame.task) return;
    // The receiver must be on the object stack before either route below starts the body.
    frame.rp->oStack.push(pair.obj);
    if (frame.forceOp) {
        frame.setInterrupt(mm.orvekModuleID, mm.orvekColonCode);
    } else {
        runInterruptNest(frame.task, frame.rp, mm.orvekModuleID, mm.orvekColonCode);
    }
}

Error parseOrvekMethodHeader(std::string_view name, OrvekMethodHeader& h) {
    // Cleared first, so a failed parse leaves no old names behind. A name without "#" is no error:
    // it returns with isMethod false, which the caller has to test.
    h = {};
    if (name.find('#') == std::string_view::npos) return nullptr;
    // The double mark has to be told apart first: split on a single "#", "Point##make" would give
    // three parts and be refused.
    if (name.find("##") == std::string_view::npos) {
        auto parts = splitOn(name, "#");
        if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
            return errorf("invalid Orvek method name %q: want Type#method", name);
        }
        h = {std::string(parts[0]), std::string(parts[1]), false, true};
        return nullptr;
    }
    auto parts = splitOn(name, "##");
    if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty()) {
        // The split on "##" can leave single marks inside a part: "A##b#c" gives "A" and "b#c",
        // and "A###b" gives "A" and "#b". Both are refused here.
        if (parts[0].find('#') != std::string_view::npos
            || parts[1].find('#') != std::string_view::npos) {
            return errorf("invalid Orvek method name %q: extra #", name);
        }
        h = {std::string(parts[0]), std::string(parts[1]), true, true};
        return nullptr;
    }
    return errorf("invalid Orvek method name %q: want Type##method", name);
}

Error prepareOrvekMethodTearOff(
    CompilerState& cs, RunProvider* rp, std::string_view wordName, const OrvekMethodHeader& h) {
    ContextTypes* tr = cs.dc->tr;
    if (!tr) return errorf("%s: no type registrar on compile DC", wordName);
    Type* t = tr->getLocal(h.typeName);
    if (!t)
        return errorf("%s: type %q not owned by this dictionary context (local types only)",
            wordName, h.typeName);
    // A clash with the type's own member is an error, while hiding an inherited one gives just a
    // warning, and that only when there is an error stream to write to.
    if (t->ownMemberNameTaken(h.methodName))
        return errorf("%s: member %q already exists on %s", wordName, h.methodName, h.typeName);
    if (Type* parent = t->getParent();
        parent && anyMemberAlongChain(parent, h.methodName) && rp && rp->err()) {
        writeAndFlush(rp->err(),
            format("WARNING: Orvek method %s hides inherited member %q\n", wordName, h.methodName));
    }
    return nullptr;
}

MethodMetadata* registerOrvekMethodMeta(Type* t, std::string_view methodName, int32_t module,
    int32_t code, std::string doc, bool isClass, uint32_t madeMask, uint32_t restrict) {
    auto mm = makeRef<MethodMetadata>();
    mm->madeMask = madeMask;
    mm->restrict = restrict;
    mm->name = std::string(methodName);
    mm->doc.set(std::move(doc));
    mm->isOrvekMethod = true;
    mm->orvekModuleID = module;
    mm->orvekColonCode = code;
    // Taken before the move below empties mm. The pointer returned does not own the record; the
    // type does.
    MethodMetadata* raw = mm.get();
    if (isClass) {
        t->addClassMethod(methodName, std::move(mm));
    } else {
        t->addMethod(methodName, std::move(mm));
    }
    return raw;
}

Error bootstrapFinalizeOrvekMethodTearOff(CompilerState& cs, Word* w) {
    OrvekMethodHeader h;
    if (Error e = parseOrvekMethodHeader(w->name(), h)) return e;
    // The parser accepts plain names, so a word without "#" has to be stopped here.
    if (!h.isMethod) return errorf("Orvek method tear-off: %q missing #", w->name());
    Type* t = cs.dc->tr ? cs.dc->tr->getLocal(h.typeName) : nullptr;
    if (!t)
        return errorf("%s: type %q not owned by this dictionary context", w->name(), h.typeName);
    // A negative code means that the word has no body to enter; 0 is a valid entry.
    if (w->colonCode < 0) return errorf("%s: no colonCode", w->name());
    registerOrvekMethodMeta(
        t, h.methodName, w->moduleId, w->colonCode, w->doc(), h.isClass, w->madeMask, w->srFlags);
    return nullptr;
}

std::string exposedMethodNameFromWord(const Word* w) {
    // Searching from the end serves both forms: "Point#move" gives "move" and "Point##make" gives
    // "make". A name ending in "#" leaves nothing and raises.
    const size_t hash = w->name().rfind('#');
    std::string name = hash == std::string::npos ? w->name() : w->name().substr(hash + 1);
    if (name.empty()) raisef("exposedMethodNameFromWord: empty method name from %q", w->name());
    return name;
}

MethodMetadata* registerOrvekMethodFromWord(Type* t, Word* w) {
    if (!t) raise("Type.RegisterOrvekMethodFromWord: nil type");
    if (!w) raisef("%s.RegisterOrvekMethodFromWord: nil word", t->name());
    if (!w->has(WordFlag::Colon))
        raisef("%s.RegisterOrvekMethodFromWord: %q is not a colon word", t->name(), w->name());
    if (w->colonCode < 0)
        raisef("%s.RegisterOrvekMethodFromWord: %q has no colonCode", t->name(), w->name());
    // The class flag is fixed to false, so a word named with "##" also becomes an instance method
    // here.
    return registerOrvekMethodMeta(t, exposedMethodNameFromWord(w), w->moduleId, w->colonCode,
        w->doc(), false, w->madeMask, w->srFlags);
}

void poisonForgottenOrvekMethods(Type* t) {
    auto poison = [t](MethodTable* table, bool isClass) {
        if (!table) return;
        table->forEach([&](const auto& item) {
            MethodMetadata* mm = item.value.get();
            // Native methods share these tables and are left as they are.
            if (!mm || !mm->isOrvekMethod) return;
            // The record stays in its table and carries the message, such as "MethodRef: type
            // Point#move forgotten". The table's key stands in when the record has no name.
            mm->forget(format("MethodRef: type %s%s%s forgotten", t->name(), isClass ? "##" : "#",
                mm->name.empty() ? item.name : mm->name));
        });
    };
    poison(t->methods(), false);
    poison(t->classMethods(), true);
}

} // namespace orvek
