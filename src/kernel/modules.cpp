// The module registry, its numbering, the two ready-made search orders and the readers of module
// references and names.
#include "kernel/modules.h"

#include "kernel/format.h"

#include <mutex>
#include <new>

namespace orvek {

// Registers modules under a number and a name and builds search orders from them. Changes to the
// tables run under the write lock; a look-up by name shares that lock, while one by number reads
// two atomics and takes none, so a module is filled in before its slot is published. Core has to
// be registered before either search order can be built. The text helpers at the end touch no
// registry state.
ModuleReference::ModuleReference(Ref<Module> module, std::string prefix)
    : module_(std::move(module))
    , prefix_(std::move(prefix)) { }

ModuleReference::~ModuleReference() = default;

DictionaryContext* ModuleReference::context() const noexcept {
    return module_ ? module_->dc.get() : nullptr;
}

Modules& Modules::instance() {
    static Modules* m = new Modules();
    return *m;
}

Modules::Modules(ModuleID maxId)
    : maxId_(maxId)
    , byId_(static_cast<Module**>(std::calloc(static_cast<size_t>(maxId) + 1, sizeof(Module*)))) {
    if (!byId_) throw std::bad_alloc();
    owned_.reserve(16);
    // An empty entry fills place 0, so the vector's size equals the next fresh number, 1 at the
    // start; addModule relies on that equality.
    owned_.emplace_back();
}

// Fresh numbers first; a retired one only when none is left, the longest-retired first.
ModuleID Modules::takeNumber() {
    // Runs under the caller's write lock, so a relaxed load is enough. addModule advances fresh_,
    // not this method. With maxId_ 3 and numbers 1 to 3 handed out, fresh_ is 4 and retired_ is
    // tried.
    const ModuleID fresh = fresh_.load(std::memory_order_relaxed);
    if (fresh <= maxId_) return fresh;
    if (retired_.empty()) {
        raisef("AddModule: no free module number: all %d numbers an execution token can carry "
               "are in use",
            maxId_);
    }
    const ModuleID id = retired_.front();
    retired_.pop_front();
    return id;
}

void Modules::addModule(const Ref<Module>& m) {
    if (!m) raise("AddModule: nil module");
    if (m->name.empty()) raise("AddModule: empty name");
    if (!m->dc) raise("AddModule: nil dc");
    std::unique_lock lock(mu_);
    if (byName_.find(m->name) != byName_.end())
        raisef("AddModule: duplicate module name %q", m->name);
    const ModuleID id = takeNumber();
    // All three copies of the number are set before the slot is published, since a reader may
    // build tokens from the context as soon as it can reach it.
    m->moduleId = id;
    m->dc->moduleId = id;
    if (m->dc->dict) m->dc->dict->moduleId = id;
    if (static_cast<size_t>(id) == owned_.size()) {
        owned_.push_back(m);
        // The bound rises before the slot is filled; a reader that comes between the two stores
        // loads null and treats the number as unknown.
        fresh_.store(id + 1, std::memory_order_release);
    } else {
        owned_[static_cast<size_t>(id)] = m;
    }
    byName_.emplace(m->name, m.get());
    std::atomic_ref(byId_[static_cast<size_t>(id)]).store(m.get(), std::memory_order_release);
}

DictionaryContext* Modules::dcForModule(ModuleID id) const {
    if (id == 0) raise("DCForModule: moduleId 0 not implemented");
    Module* m = moduleByID(id);
    if (!m) raisef("DCForModule: unknown module slot %d", id);
    return m->dc.get();
}

Module* Modules::moduleByID(ModuleID id) const noexcept {
    if (id < 1 || id >= fresh_.load(std::memory_order_acquire)) return nullptr;
    return std::atomic_ref(byId_[static_cast<size_t>(id)]).load(std::memory_order_acquire);
}

Module* Modules::moduleByName(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

int32_t Modules::liveCount() const {
    std::shared_lock lock(mu_);
    return static_cast<int32_t>(byName_.size());
}

void Modules::finishInstall(
    Module* m, std::string_view name, std::string_view version, std::string_view prefix) {
    if (!m) raise("finishInstall: nil module");
    // Owned copies are taken first, so a view into the module's present name survives the
    // assignment below.
    const std::string newName(trimUnicodeSpace(name));
    const std::string newVersion(trimUnicodeSpace(version));
    const std::string newPrefix(trimUnicodeSpace(prefix));
    if (newName.empty()) raise("finishInstall: empty name");
    if (newPrefix.empty()) raise("finishInstall: empty prefix");
    std::unique_lock lock(mu_);
    if (auto it = byName_.find(newName); it != byName_.end() && it->second != m)
        raisef("finishInstall: duplicate module name %q", newName);
    if (!m->name.empty()) {
        if (auto it = byName_.find(m->name); it != byName_.end() && it->second == m)
            byName_.erase(it);
    }
    m->name = newName;
    m->version = newVersion;
    m->prefix = newPrefix;
    m->requires_ = makeRef<ModuleRefList>(8);
    m->kept = true;
    if (m->dc) m->dc->name = newName;
    byName_[newName] = m;
}

void Modules::abandonModule(Module* m) {
    if (!m || m->kept) return;
    // The last hold may go with these two, so they are let go after the lock: freeing a context
    // takes locks of its own.
    Ref<Module> freed;
    Ref<ModuleRefList> requiredList;
    {
        std::unique_lock lock(mu_);
        if (auto it = byName_.find(m->name); it != byName_.end() && it->second == m)
            byName_.erase(it);
        const ModuleID id = m->moduleId;
        // A module keeps its number in moduleId after it is dropped. This test stops a second call
        // from retiring the number twice, which would hand it to two modules.
        if (id < 1 || static_cast<size_t>(id) >= owned_.size() || owned_[id].get() != m) return;
        std::atomic_ref(byId_[static_cast<size_t>(id)]).store(nullptr, std::memory_order_release);
        freed = std::move(owned_[static_cast<size_t>(id)]);
        owned_[static_cast<size_t>(id)] = nullptr;
        retired_.push_back(id);
        // newLocalCoreSearchOrder gives a module a list that refers back to the module. Taking the
        // list away breaks that ring; otherwise the two would keep each other allocated.
        requiredList = std::move(m->requires_);
        m->requires_ = nullptr;
    }
}

void Modules::registerCoreModule(DictionaryContext* dc) {
    if (!dc) raise("RegisterCoreModule: nil dc");
    if (coreRegistered_) {
        Module* core = moduleByName("core");
        if (!core || core->dc.get() != dc)
            raise("RegisterCoreModule: core already registered with a different DC");
        // Taken only after moduleByName has released its shared lock, since a thread must not lock
        // a shared_mutex that it already holds.
        std::unique_lock lock(mu_);
        if (core->prefix.empty()) core->prefix = "core";
        return;
    }
    auto m = makeRef<Module>();
    m->name = "core";
    m->prefix = "core";
    m->dc = Ref<DictionaryContext>(dc);
    m->kept = true;
    // On an empty registry this yields number 1, which taskReachesModule takes for core, so core
    // has to be added first.
    addModule(m);
    coreRegistered_ = true;
}

void registerCoreModule(DictionaryContext* dc) {
    Modules::instance().registerCoreModule(dc);
}

namespace {

// Core under its prefix, "core" when it had none.
Ref<ModuleReference> coreReference(std::string_view who) {
    Module* core = Modules::instance().moduleByName("core");
    if (!core) raisef("%s: core module not registered", who);
    if (core->prefix.empty()) core->prefix = "core";
    return newModuleReference(core, "core");
}

} // namespace

Ref<ModuleRefList> newLocalCoreSearchOrder(Module* local) {
    if (!local) raise("newLocalCoreSearchOrder: nil local module");
    // Fetched before local is touched, so a missing core faults with the module unchanged.
    Ref<ModuleReference> core = coreReference("newLocalCoreSearchOrder");
    if (local->prefix.empty()) local->prefix = "local";
    auto order = makeRef<ModuleRefList>(8);
    // Searches return the first hit, so a local word hides a core word of the same name.
    order->append(newModuleReference(local, "local"));
    order->append(std::move(core));
    local->requires_ = order;
    return order;
}

Ref<ModuleRefList> newCoreOnlySearchOrder() {
    auto order = makeRef<ModuleRefList>(8);
    order->append(coreReference("newCoreOnlySearchOrder"));
    return order;
}

ModuleReference* findModuleRefByPrefix(const ModuleRefList* list, std::string_view prefix) {
    if (!list) return nullptr;
    for (const Ref<ModuleReference>& ref : list->refs()) {
        if (ref && ref->prefix() == prefix) return ref.get();
    }
    return nullptr;
}

ModuleRef parseModuleRef(std::string_view text) {
    text = trimUnicodeSpace(text);
    // Only the first @ splits: "a@b@c" gives name "a" and version "b@c", and "@1" gives an empty
    // name.
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return {std::string(text), {}};
    return {std::string(trimUnicodeSpace(text.substr(0, at))),
        std::string(trimUnicodeSpace(text.substr(at + 1)))};
}

std::string moduleDefaultPrefix(std::string_view name) {
    name = trimUnicodeSpace(name);
    // Without this loop "org/math/" would give an empty prefix, which finishInstall refuses; with
    // it the result is "math".
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    const size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

} // namespace orvek
