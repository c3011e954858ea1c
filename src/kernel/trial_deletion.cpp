// An explicit stack replaces recursion in both walks, so a deep structure costs heap only.
#include "kernel/trial_deletion.h"

namespace orvek {

namespace {

// The objects a visitor receives, each handled kLag visits later: a large container hands over
// its items faster than their memory (and their slots in the subgraph's table) arrives, so
// each stage asks for what the next one reads and leaves it to wait its turn. Since the counts
// are only compared once the walk is done, the order in which they change does not matter.
constexpr size_t kLag = 8;
class Lag {
public:
    // Adds o; answers the object added kLag before it, or null while fewer wait.
    const Object* push(const Object* o) noexcept {
        if (count_ < kLag) {
            items_[(head_ + count_++) % kLag] = o;
            return nullptr;
        }
        const Object* out = items_[head_];
        items_[head_] = o;
        head_ = (head_ + 1) % kLag;
        return out;
    }
    const Object* pop() noexcept {
        if (count_ == 0) return nullptr;
        const Object* out = items_[head_];
        head_ = (head_ + 1) % kLag;
        count_--;
        return out;
    }

private:
    const Object* items_[kLag] {};
    size_t head_ = 0;
    size_t count_ = 0;
};

// Visits what the stack holds until neither the stack nor the visitor's lag has any left.
template <class Visitor> void walkAll(std::vector<const Object*>& todo, Visitor& v) {
    do {
        while (!todo.empty()) {
            const Object* o = todo.back();
            todo.pop_back();
            o->visitHeld(v);
        }
    } while (v.flush());
}

class TrialDeletion final : public HeldVisitor {
public:
    TrialDeletion(Graph& g, std::vector<const Object*>& todo, bool minor)
        : g_(g)
        , todo_(todo)
        , minor_(minor) { }
    void addRoot(const Object* o) { reach(o)->root = true; }
    void run() { walkAll(todo_, *this); }
    void visit(Object* held) override {
        __builtin_prefetch(held);
        if (const Object* o = objects_.push(held)) examine(o);
    }
    bool metOld() const noexcept { return metOld_; }
    // Handles whatever waits; false when nothing did.
    bool flush() {
        bool any = false;
        while (const Object* o = objects_.pop()) {
            examine(o);
            any = true;
        }
        while (const Object* o = slots_.pop()) {
            reach(o)->trial--;
            any = true;
        }
        return any;
    }

private:
    // The object has arrived: whether it takes part, and then its slot is asked for.
    void examine(const Object* o) {
        if (!o->holdsValues() || o->isImmortal()) return;
        if (minor_ && o->isOld()) {
            metOld_ = true;
            return;
        }
        g_.fetchHome(o);
        if (const Object* s = slots_.push(o)) reach(s)->trial--;
    }
    Node* reach(const Object* o) {
        auto [n, added] = g_.emplace(o);
        if (added) {
            n->trial = o->refCount() - (o->isBuffered() ? 1 : 0);
            n->old = o->isOld();
            todo_.push_back(o);
        }
        return n;
    }
    Graph& g_;
    std::vector<const Object*>& todo_;
    bool minor_;
    bool metOld_ = false;
    Lag objects_;
    Lag slots_;
};

class MarkLive final : public HeldVisitor {
public:
    MarkLive(Graph& g, std::vector<const Object*>& todo)
        : g_(g)
        , todo_(todo) { }
    void run() {
        g_.forEach([this](Node& n) {
            if (n.trial > 0 && !n.live) {
                n.live = true;
                todo_.push_back(n.key);
                walkAll(todo_, *this);
            }
        });
    }
    void visit(Object* held) override {
        g_.fetchHome(held);
        if (const Object* o = slots_.push(held)) mark(o);
    }
    bool flush() {
        bool any = false;
        while (const Object* o = slots_.pop()) {
            mark(o);
            any = true;
        }
        return any;
    }

private:
    void mark(const Object* o) {
        Node* n = g_.find(o);
        if (!n || n->live) return;
        n->live = true;
        todo_.push_back(o);
    }
    Graph& g_;
    std::vector<const Object*>& todo_;
    Lag slots_;
};

} // namespace

bool trialDelete(std::span<const Object* const> roots, bool minor, Graph& g,
    std::vector<const Object*>& todo) {
    TrialDeletion trial(g, todo, minor);
    eachAhead(roots, [&trial](const Object* o) { trial.addRoot(o); });
    trial.run();
    MarkLive(g, todo).run();
    return trial.metOld();
}

} // namespace orvek
