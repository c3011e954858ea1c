// The compound path walker: member access along a path of segments.
#include "frontend/compound.h"

#include "kernel/task.h"

namespace orvek {

Error walkCompoundPath(RunFrame&, int32_t, std::vector<std::string>) {
    return makeError("compound: member paths are not available in this build yet");
}

} // namespace orvek
