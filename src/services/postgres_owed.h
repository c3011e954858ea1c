// Failures of queries whose rows were left unread where nothing could raise them (a cursor let
// go), owed to the task that ran the query: its next statement on the same provider raises
// them, or else its end tells them. They are kept apart from the pools, so that one outlives
// the provider whose query failed.
#pragma once

#include "kernel/task.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvek::services {

class PgOwed final : public TaskEndListener {
public:
    // The one ledger of the process, never freed: tasks hold it as a listener.
    static const std::shared_ptr<PgOwed>& instance();

    // Keeps the fault for the task's next statement on the pool, or else its end, of which the
    // ledger has itself told; a second fault joins the first. A fault for a task that has ended
    // goes to the end of the program (passedWorkFailed).
    void owe(uint64_t pool, Task& task, std::string fault);
    // What is owed to the task on the pool, or on every pool when none is given; taken.
    Error take(const Task* task, std::optional<uint64_t> pool);

    Error taskEnded(const Task& task) noexcept override { return take(&task, std::nullopt); }
    Error treeEnding(const Task& root, const std::stop_token&) override {
        return take(&root, std::nullopt);
    }

private:
    struct Owed {
        uint64_t pool;
        const Task* task;
        std::string fault;
    };
    std::mutex mu_;
    std::vector<Owed> owed_;
};

} // namespace orvek::services
