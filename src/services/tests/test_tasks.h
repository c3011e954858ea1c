// Tasks for the database cases, stood for by task records made current on a thread
// (ThreadTaskScope), and the two ways a task ends.
#pragma once

#include "kernel/dictionary_context.h"
#include "kernel/task.h"

#include <string>

namespace orvek::services {

// A task of its own for each name, over a small context that outlives every provider.
inline Ref<Task> newTask(std::string name) {
    static DictionaryContext* dc = new DictionaryContext("tasks", 8, 4, 16, 4, 8, 4, nullptr);
    return makeRef<Task>(std::move(name), 0, dc);
}

// A pip's run ends while its record lives on; a task of a session that closes is freed.
struct TaskEnd {
    const char* name;
    void (*end)(Ref<Task>& task);
};
inline const TaskEnd kTaskEnds[] = {
    {"its run ends", [](Ref<Task>& t) { t->end(); }},
    {"it is freed", [](Ref<Task>& t) { t = nullptr; }},
};

} // namespace orvek::services
