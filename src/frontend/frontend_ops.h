// The front end's operations: the handlers of the compile-support words and of the variable,
// member-path and type words, registered when the front end is installed.
#pragma once

namespace orvek {

void registerCompileOps();
void registerMemberOps();

} // namespace orvek
