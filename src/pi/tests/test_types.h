// The types through which a board test drives its simulated devices from language code: one
// registered into a session's own registrar and dictionary, so no process-wide binding ties the
// session down.
#pragma once

#include "kernel/error.h"
#include "types/member_table.h"

#include <span>
#include <string_view>

namespace orvek {
class Task;
}

namespace orvek::pi::test {

// A class-only type of the name with the members, made a word of the task's dictionary.
Error registerSessionType(Task* task, std::string_view name, std::span<const MemberRow> rows);

} // namespace orvek::pi::test
