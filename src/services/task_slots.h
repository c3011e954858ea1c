// The slots of a pool of connections that tasks hold for a while (a transaction, a cursor): the
// one a task holds, the idle one given back last, and what a task's end lets go. A slot names
//     const Task* owner;  // the task it belongs to, whose end the pool listens for
//     bool ownerEnded;    // the owner ended while the slot was lent
// Each pool keeps its own rules of when a slot is held, idle or kept, and calls these under its
// own lock.
#pragma once

#include "kernel/task.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace orvek::services {

template <class Slot> class TaskSlots {
public:
    using Owned = std::unique_ptr<Slot>;

    // Has the pool told when the task ends, so that what the task leaves open ends with it;
    // false for a task that has ended already, which leases as one that is gone. Called outside
    // the pool's lock.
    static bool watch(Task* task, const std::weak_ptr<TaskEndListener>& pool) {
        return !task || task->listenForEnd(pool);
    }
    // The slot belongs to the task from now on, as watch found it.
    static void give(Slot& s, const Task* task, bool watched) {
        s.owner = task;
        s.ownerEnded = !watched;
    }

    // The slot the task holds: the first that belongs to it and that held says it still holds.
    template <class Held> Slot* heldBy(const Task* task, const Held& held) const {
        for (const Owned& s : slots_) {
            if (s->owner == task && !s->ownerEnded && held(*s)) return s.get();
        }
        return nullptr;
    }
    // The idle slot given back last.
    template <class Idle> Slot* lastIdle(const Idle& idle) const {
        for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
            if (idle(**it)) return it->get();
        }
        return nullptr;
    }

    Slot* add(Owned s) {
        slots_.push_back(std::move(s));
        return slots_.back().get();
    }
    // Taken out, to be let go once the pool's lock is given up.
    Owned remove(const Slot* s) {
        auto at = find(s);
        Owned out = std::move(*at);
        slots_.erase(at);
        return out;
    }
    // Given back last, lent first.
    void toBack(const Slot* s) {
        auto at = find(s);
        std::rotate(at, at + 1, slots_.end());
    }

    // At the end of the task each slot it owns forgets it: one still lent (a cursor the task
    // handed on) is marked, and its leases decide when it ends; the others are taken out (each
    // shown to out first, under the pool's lock), to be closed once the lock is given up, or at
    // once, under it, when there is no memory to keep them for later: the end of a task is told
    // from places that cannot fail.
    template <class Lent, class Out>
    std::vector<Owned> taskEnded(const Task& task, const Lent& lent, const Out& out) noexcept {
        std::vector<Owned> taken;
        for (auto it = slots_.begin(); it != slots_.end();) {
            Slot& s = **it;
            if (s.owner != &task) {
                ++it;
                continue;
            }
            s.owner = nullptr;
            if (lent(s)) {
                s.ownerEnded = true;
                ++it;
                continue;
            }
            out(s);
            try {
                taken.push_back(std::move(*it));
            } catch (const std::bad_alloc&) { }
            it = slots_.erase(it);
        }
        return taken;
    }

    const std::vector<Owned>& all() const { return slots_; }

private:
    auto find(const Slot* s) {
        return std::find_if(
            slots_.begin(), slots_.end(), [s](const Owned& p) { return p.get() == s; });
    }

    std::vector<Owned> slots_;
};

} // namespace orvek::services
