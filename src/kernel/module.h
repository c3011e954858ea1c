// A module is a named group of words: one dictionary context with the name, version and default
// prefix under which other code attaches it. A module reference attaches a module under a
// prefix; lists of references are shared by identity, so one list object can be a session's
// attached-module list, its task's search order and its local module's requires at once.
#pragma once

#include "kernel/dictionary_context.h"

#include <string>
#include <vector>

namespace orvek {

class Module;

// A module attached under a prefix. A reference is one object: lists copy the reference, not
// its fields. It holds its module, so a module stays alive while any search order names it.
class ModuleReference final : public Object {
public:
    ModuleReference(Ref<Module> module, std::string prefix);
    ~ModuleReference() override;
    Module* module() const noexcept { return module_.get(); }
    const std::string& prefix() const noexcept { return prefix_; }
    // The module's context, or null when the reference has no module or the module no context.
    DictionaryContext* context() const noexcept;
    std::string hostTypeName() const override { return "ModuleReference"; }

private:
    Ref<Module> module_;
    std::string prefix_;
};

// An ordered list of module references without a lock: it belongs to one task, and the child
// tasks that read it from their own threads keep the context locked against changes meanwhile.
class ModuleRefList final : public Object {
public:
    explicit ModuleRefList(size_t room = 8) {
        refs_.reserve(room);
        noteNameLookupChanged();
    }
    size_t size() const noexcept { return refs_.size(); }
    bool empty() const noexcept { return refs_.empty(); }
    ModuleReference* at(size_t i) const noexcept { return refs_[i].get(); }
    const std::vector<Ref<ModuleReference>>& refs() const noexcept { return refs_; }
    void append(Ref<ModuleReference> ref) {
        refs_.push_back(std::move(ref));
        noteNameLookupChanged();
    }
    std::string hostTypeName() const override { return "ModuleReferenceList"; }

private:
    std::vector<Ref<ModuleReference>> refs_;
};

class Module final : public Object {
public:
    std::string name;
    std::string version;
    ModuleID moduleId = 0;
    Ref<DictionaryContext> dc;
    std::string prefix;
    // For a session's local module, the very list that is the session's attached-module list
    // and its task's first search order; a new empty list for an installed module; null for
    // core. The registry lets go of it when it abandons the module, which breaks the cycle
    // through the module's own reference.
    Ref<ModuleRefList> requires_;
    // Core and every installed module outlive the sessions that hold them: abandonModule leaves
    // a kept module alone.
    bool kept = false;
    std::string hostTypeName() const override { return "Module"; }
};

inline Ref<ModuleReference> newModuleReference(Module* module, std::string prefix) {
    return makeRef<ModuleReference>(Ref<Module>(module), std::move(prefix));
}

// The first non-null reference whose prefix equals the given one exactly; null for a null list
// or when none matches.
ModuleReference* findModuleRefByPrefix(const ModuleRefList* list, std::string_view prefix);

struct ModuleRef {
    std::string name;
    std::string version;
};

// Reads "name@version": both parts trimmed of white space, the version empty without "@".
ModuleRef parseModuleRef(std::string_view text);
// The prefix a module is attached under when no other is given: the name trimmed of white space
// and trailing "/", then its last "/"-separated segment.
std::string moduleDefaultPrefix(std::string_view name);

} // namespace orvek
