// The ledger of failures owed to tasks by the PostgreSQL pools.
#include "services/postgres_owed.h"

#include "kernel/process_exit.h"

#include <algorithm>

namespace orvek::services {

const std::shared_ptr<PgOwed>& PgOwed::instance() {
    static auto* owed = new std::shared_ptr<PgOwed>(std::make_shared<PgOwed>());
    return *owed;
}

void PgOwed::owe(uint64_t pool, Task& task, std::string fault) {
    std::lock_guard lock(mu_);
    // Under the lock, so that an end told meanwhile takes what is kept here. A task that has
    // ended will hear of nothing more: the end of the program tells it instead.
    if (!task.listenForEnd(std::weak_ptr<TaskEndListener>(instance()))) {
        passedWorkFailed(std::move(fault));
        return;
    }
    const auto at = std::ranges::find_if(
        owed_, [&](const Owed& o) { return o.pool == pool && o.task == &task; });
    if (at == owed_.end()) {
        owed_.push_back({pool, &task, std::move(fault)});
    } else {
        at->fault += "; " + fault;
    }
}

Error PgOwed::take(const Task* task, std::optional<uint64_t> pool) {
    std::string faults;
    std::lock_guard lock(mu_);
    std::erase_if(owed_, [&](Owed& o) {
        if (o.task != task || (pool && o.pool != *pool)) return false;
        faults += (faults.empty() ? "" : "; ") + o.fault;
        return true;
    });
    return faults.empty() ? nullptr : makeError(std::move(faults));
}

} // namespace orvek::services
