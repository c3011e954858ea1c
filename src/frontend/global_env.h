// The global execution environment: the context "global" (module core, number 1) with the
// axioms, type words, bootstrap words, boot code, the compiled bootstrap texts, the core
// library and the linked libraries' files; built once per process and then sealed.
#pragma once

#include "kernel/error.h"

#include <cstdint>

namespace orvek {

class Task;
class RunProvider;
class DictionaryContext;
class CodeTable;
class RunFrame;

// Builds the environment once; later calls return the first call's outcome.
Error initGlobalExecutionEnvironment();
// Whether the error is that of a failed build which the build has written to standard error.
bool globalBuildErrorWritten(const Error& e);
void installGlobalCoreVocabulary(DictionaryContext* dc);
void initializeBootstrapCT(DictionaryContext* dc);
void wireBootstrapBootTargets(Task* task, DictionaryContext* dc);
// Store an execution token as the cold-boot or warm-boot target of the task's own context:
// reserved data cells 0 and 1, which ColdBoot and WarmBoot run.
void setColdBootTarget(Task* task, int32_t xt);
void setWarmBootTarget(Task* task, int32_t xt);
Error runBootstrapInit(Task* task, RunProvider* rp);
// The embedded files of the linked libraries (LinkedLibrary::files), after the core library.
Error compileLinkedLibraryFiles(Task* task, RunProvider* rp);

// The bootstrap words and the runtime dispatch table.
void registerBootstrapWords(DictionaryContext* dc);
void runRuntimeDispatch(int32_t id, RunFrame& frame);

inline constexpr int32_t kRuntimeDispatchCount = 26;

} // namespace orvek
