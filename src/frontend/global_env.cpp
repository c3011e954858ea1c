// Building the global environment and the boot code at the start of its code table.
#include "frontend/global_env.h"

#include "frontend/interpret.h"
#include "frontend/library.h"
#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/fault_report.h"
#include "kernel/linked_library.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "text/stream_providers.h"
#include "types/builtin_types.h"
#include "types/type_registrar.h"

#include <mutex>
#include <unistd.h>

namespace orvek::embedded {
extern const std::string_view bootstrap1;
extern const std::string_view bootstrap2;
extern const std::string_view core_library;
} // namespace orvek::embedded

namespace orvek {

namespace {

void appendBootTransition(CodeTable& ct, int32_t id) {
    ct.append(op(Op::DoSubCode));
    ct.append(id);
    ct.append(op(Op::Transition));
}

// Cells 7 to 25: the plain prompt's loop written in code cells.
int32_t buildWarmBootReplBody(CodeTable& ct) {
    const int32_t start = ct.len();
    appendBootTransition(ct, 5);
    ct.append(op(Op::BranchQ));
    const int32_t leaveAfterBye = ct.append(0);
    appendBootTransition(ct, 1);
    ct.append(op(Op::BranchQ));
    const int32_t leaveAtEnd = ct.append(0);
    appendBootTransition(ct, 2);
    ct.append(op(Op::BranchQ));
    const int32_t skipExec = ct.append(0);
    ct.append(op(Op::ExecWord));
    const int32_t nextPass = ct.append(op(Op::Branch));
    const int32_t back = ct.append(0);
    const int32_t leave = ct.append(op(Op::Unnest));
    ct.write(leaveAfterBye, leave - leaveAfterBye - 1);
    ct.write(leaveAtEnd, leave - leaveAtEnd - 1);
    ct.write(skipExec, nextPass - skipExec - 1);
    ct.write(back, start - back - 1);
    return start;
}

// The error of a failed build that the build wrote to standard error itself, so that the
// launcher does not write it a second time.
Error gWrittenBuildError;

Error buildGlobalEnvironment() {
    TypeRegistrar& registrar = getTypeRegistrar();
    auto dc = makeRef<DictionaryContext>("global", 5000, 1024, 50000, 2048, 1000, 128, &registrar);
    dc->makeImmortal();
    Modules::instance().setGlobalDC(dc.get());
    initializeCoreReservedDTSlots(*dc->dt);
    registerCoreModule(dc.get());
    installGlobalCoreVocabulary(dc.get());
    Ref<Task> core = createCoreTask();
    std::unique_ptr<RunProvider> rp = newStandardRunProvider();
    rp->setStderr(newStderrTextWriter());
    if (Error e = runBootstrapInit(core.get(), rp.get())) {
        gWrittenBuildError = e;
        return e;
    }
    dc->seal();
    return nullptr;
}

} // namespace

void installGlobalCoreVocabulary(DictionaryContext* dc) {
    for (const Ref<Word>& w : axiomWordList())
        dc->dict->add(w);
    registerTypeWords(dc);
    registerBootstrapWords(dc);
    initializeBootstrapCT(dc);
    Ref<Task> wiring = newTaskForModule("core", 1, dc);
    wireBootstrapBootTargets(wiring.get(), dc);
}

void initializeBootstrapCT(DictionaryContext* dc) {
    if (!dc || !dc->ct) raise("InitializeBootstrapCT: nil DictionaryContext or CT");
    if (dc->ct->len() != 0)
        raisef("InitializeBootstrapCT: CT len %d, want 0 before init", dc->ct->len());
    for (int32_t cell : {op(Op::CtImmDs), 0, op(Op::BootstrapDefer), op(Op::CtImmDs), 1,
             op(Op::BootstrapDefer), op(Op::Stop)}) {
        dc->ct->append(cell);
    }
}

void wireBootstrapBootTargets(Task* task, DictionaryContext* dc) {
    if (!task || !dc) raise("wireBootstrapBootTargets: nil Task or DictionaryContext");
    Word* nop = dc->findWordByName("nop");
    if (!nop) raise("wireBootstrapBootTargets: missing nop axiom");
    const int32_t entry = buildWarmBootReplBody(*dc->ct);
    setBootCodeEnd(dc->ct->len());
    Ref<Word> repl = newWord("_bootWarmRepl", WordFlag::Colon | WordFlag::Hidden);
    repl->colonCode = entry;
    repl->makeImmortal();
    dc->dict->add(repl);
    setColdBootTarget(task, static_cast<int32_t>(dc->wordXT(nop)));
    setWarmBootTarget(task, static_cast<int32_t>(dc->wordXT(repl.get())));
}

namespace {

void storeBootTarget(const char* setter, Task* task, int32_t slot, int32_t xt) {
    if (!task || !task->dc) raisef("%s: nil Task or DictionaryContext", setter);
    task->dc->dt->store(slot, Value::ofInt(xt));
}

} // namespace

void setColdBootTarget(Task* task, int32_t xt) {
    storeBootTarget("SetColdBootTarget", task, 0, xt);
}

void setWarmBootTarget(Task* task, int32_t xt) {
    storeBootTarget("SetWarmBootTarget", task, 1, xt);
}

// The two built-in texts, then the core library, then the files of the linked libraries; the
// first unit that fails stops the build with its error written to the provider's stderr.
Error runBootstrapInit(Task* task, RunProvider* rp) {
    for (std::string_view text : {embedded::bootstrap1, embedded::bootstrap2}) {
        if (Error e = compileBootstrapSource(task, rp, std::string(text))) {
            bootstrapWriteREPLError(rp, e);
            return e;
        }
    }
    if (Error e = runBootstrapTranche2Manifest(task, rp, embedded::core_library)) return e;
    return compileLinkedLibraryFiles(task, rp);
}

// Record by record in owner order, each file in its order: a manifest like the core's, or a
// source compiled as one unit under its own name.
Error compileLinkedLibraryFiles(Task* task, RunProvider* rp) {
    for (const LinkedLibrary* lib : linkedLibraries()) {
        for (const LibraryFile& file : lib->files) {
            if (file.name.ends_with(".ovkm")) {
                if (Error e = runBootstrapTranche2Manifest(task, rp, file.text)) return e;
                continue;
            }
            if (Error e = compileLibrarySource(task, rp, file.name, file.text)) {
                Error located = errorf("%s: %w", file.name, e);
                bootstrapWriteREPLError(rp, located);
                return located;
            }
        }
    }
    return nullptr;
}

// Runs once per process. Whatever stops the build (an error of a unit, a fault, even a failed
// allocation) is recorded as the outcome that every later caller gets, and the half-built
// context is unpublished, so no later session builds on it or sees it as the global one.
Error initGlobalExecutionEnvironment() {
    static std::once_flag once;
    static Error outcome;
    std::call_once(once, [] {
        try {
            installLinkedLibraries();
            outcome = buildGlobalEnvironment();
        } catch (const Fault& f) {
            outcome = f.asError();
        } catch (const std::exception& e) {
            outcome = errorf("initGlobalExecutionEnvironment: %s", e.what());
        }
        if (outcome) Modules::instance().setGlobalDC(nullptr);
    });
    return outcome;
}

bool globalBuildErrorWritten(const Error& e) {
    return e && e == gWrittenBuildError;
}

} // namespace orvek
