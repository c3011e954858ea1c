// Session runs: validating a run's input and output, binding them to the provider, running
// the text once and undoing the binding, and the results.
#include "frontend/fault_location.h"
#include "frontend/interpret.h"
#include "frontend/parser.h"
#include "kernel/dictionary_context.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <filesystem>
#include <new>

namespace orvek {

RunResult resultOfError(const Error& e) {
    RunResult r;
    if (!e) return r;
    if (isKind(e, ErrorKind::RunFault)) {
        r.status = RunStatus::Faulted;
        r.fault = std::static_pointer_cast<const RunFault>(e);
        return r;
    }
    r.status = RunStatus::InterpretError;
    r.err = std::make_shared<InterpretError>(e->text());
    return r;
}

Error runResultError(const RunResult& r) {
    switch (r.status) {
    case RunStatus::Ok:
        return nullptr;
    case RunStatus::Faulted:
        return r.fault ? Error(r.fault) : makeError("session: run faulted");
    case RunStatus::InterpretError:
        return r.err ? r.err : makeError("session: interpret error");
    }
    return makeError("session: run failed");
}

RunResult outOfMemoryResult() noexcept {
    RunResult r;
    r.status = RunStatus::Faulted;
    r.fault = captureRunFaultOrOutOfMemory(nullptr, nullptr, "out of memory", 0, 0);
    return r;
}

RunResult RunHandle::wait() const {
    RunResult r;
    if (done_) done_->pop(r);
    return r;
}

namespace {

Error planInput(const RunInput* in, RunPlan& plan) {
    if (!in) return nullptr;
    if (const auto* s = dynamic_cast<const RunInputString*>(in)) {
        if (s->script.empty()) return errEmptyScript();
        plan.in = RunPlan::In::String;
        plan.script = s->script;
    } else if (const auto* r = dynamic_cast<const RunInputReader*>(in)) {
        if (!r->source) return errNilReader();
        plan.in = RunPlan::In::Reader;
        plan.source = r->source;
        plan.path = r->path;
    } else if (const auto* p = dynamic_cast<const RunInputPipe*>(in)) {
        if (!p->vmReader) return errInvalidInputPipe();
        plan.in = RunPlan::In::Pipe;
        plan.inPipe = p->vmReader;
    } else {
        return errInvalidRunParameter();
    }
    return nullptr;
}

Error planOutput(const RunOutput* out, RunPlan& plan) {
    if (!out) return nullptr;
    if (const auto* w = dynamic_cast<const RunOutputWriter*>(out)) {
        if (!w->sink) return errNilWriter();
        plan.out = RunPlan::Out::Writer;
        plan.sink = w->sink;
    } else if (dynamic_cast<const RunOutputCapture*>(out)) {
        plan.out = RunPlan::Out::Capture;
    } else if (const auto* p = dynamic_cast<const RunOutputPipe*>(out)) {
        if (!p->vmWriter) return errInvalidOutputPipe();
        plan.out = RunPlan::Out::Pipe;
        plan.sink = p->vmWriter;
    } else {
        return errInvalidRunParameter();
    }
    return nullptr;
}

std::string parserFileName(const RunPlan& plan) {
    if (plan.in != RunPlan::In::Reader || plan.path.empty()) return {};
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(plan.path, ec);
    return ec ? plan.path : abs.string();
}

// A run's provider with its input and output bound, and what the undo puts back.
struct Binding {
    RunProvider* rp = nullptr;
    std::unique_ptr<RunProvider> own;
    StreamRef<TextWrite> savedOut, savedErr;
    Ref<Parser> parser;
    Ref<StringBuilder> capture;
    std::shared_ptr<RunPipeReader> inPipe;
    std::shared_ptr<ByteSink> outPipe;
};

Error bindInput(const RunPlan& plan, Binding& b) {
    Ref<Object> reader;
    switch (plan.in) {
    case RunPlan::In::None:
        break;
    case RunPlan::In::String:
        reader = newTextReaderFromString(plan.script);
        break;
    case RunPlan::In::Reader:
    case RunPlan::In::Pipe: {
        std::shared_ptr<ByteSource> src = plan.source;
        if (plan.in == RunPlan::In::Pipe) src = b.inPipe = plan.inPipe;
        auto r = newTextReaderFromReader(std::move(src));
        if (!r) return r.error();
        reader = r.value();
        break;
    }
    }
    b.parser = makeRef<Parser>(std::move(reader), parserFileName(plan));
    return nullptr;
}

Error bindOutput(const RunPlan& plan, Binding& b) {
    switch (plan.out) {
    case RunPlan::Out::None:
        b.rp->setStdout(Ref<Object>(nullTextWriter()));
        break;
    case RunPlan::Out::Capture:
        b.capture = newStringBuilder();
        b.rp->setStdout(b.capture);
        break;
    case RunPlan::Out::Writer:
    case RunPlan::Out::Pipe: {
        auto w = newTextWriterFromWriter(plan.sink);
        if (!w) return w.error();
        if (plan.out == RunPlan::Out::Pipe) b.outPipe = plan.sink;
        b.rp->setStdout(w.value());
        break;
    }
    }
    return nullptr;
}

// A run that ends in an error while a definition is being built leaves no definition open: the
// next run reads a new text, and would otherwise compile its tokens into the broken word.
void dropOpenDefinition(Task* task) {
    if (!task->dc || !(task->isCompiling() || task->dc->dict->isBuilding())) return;
    task->dc->dict->clearBuilding();
    if (task->compilerState) {
        task->compilerState->compileState
            &= ~(CompileBit::Compiling | CompileBit::Creating | CompileBit::Emitting);
    }
}

void undoBinding(Binding& b) {
    b.rp->stdoutRef = b.savedOut;
    b.rp->stderrRef = b.savedErr;
    if (b.inPipe) (void)b.inPipe->close();
    if (b.outPipe) (void)b.outPipe->close();
}

} // namespace

Error planRun(const RunInput* in, const RunOutput* out, RunPlan& plan) {
    if (Error e = planInput(in, plan)) return e;
    return planOutput(out, plan);
}

RunResult Session::runOnce(const RunPlan& plan) {
    // 1. and 2.: the closed test and the run count.
    if (isClosed()) return resultOfError(errSessionClosed());
    countRun();
    // 3.: binding.
    Binding b;
    b.rp = rp_.get();
    if (!b.rp) {
        b.own = newStandardRunProvider();
        b.rp = b.own.get();
    }
    // The provider's streams are the active run's own: the host re-points the resting
    // output inside it, never the provider's.
    b.savedOut = b.rp->stdoutRef;
    b.savedErr = b.rp->stderrRef;
    Error bindErr = bindInput(plan, b);
    if (!bindErr) bindErr = bindOutput(plan, b);
    if (bindErr) {
        undoBinding(b);
        return resultOfError(bindErr);
    }
    // 4. and 5.: interpreting on a parser of its own, the fault caught.
    RunResult r;
    Ref<Parser> outer = b.rp->parser;
    b.rp->parser = b.parser;
    TreeFaultStopScope stopsScript(*task_, TreeFaultStop::Script);
    // What the text compiles between its runs is made under the task's mask, as its words are.
    const MakerTaskScope maker(*task_);
    try {
        r = resultOfError(locateFault(interpretSession(task_.get(), b.rp), b.parser.get()));
    } catch (const Fault& f) {
        r.status = RunStatus::Faulted;
        r.fault = captureRunFaultOrOutOfMemory(
            task_.get(), b.rp, f.message(), b.rp->lastOp, b.rp->lastIP);
    } catch (const std::bad_alloc&) {
        // A refused allocation at the script's top level faults as it does inside a word.
        r.status = RunStatus::Faulted;
        r.fault = captureRunFaultOrOutOfMemory(
            task_.get(), b.rp, "out of memory", b.rp->lastOp, b.rp->lastIP);
    }
    b.rp->parser = outer;
    if (r.status != RunStatus::Ok) dropOpenDefinition(task_.get());
    // 6. and 7.: the captured text and the undo, which closes the pipes a peer reads or
    // writes, whatever became of the text.
    if (b.capture) {
        try {
            r.output = b.capture->toString();
        } catch (const std::bad_alloc&) {
            r = RunResult();
            r.status = RunStatus::Faulted;
            r.fault = captureRunFaultOrOutOfMemory(task_.get(), nullptr, "out of memory", 0, 0);
        }
    }
    undoBinding(b);
    return r;
}

Outcome<RunHandle> Session::run(const RunInput* in, const RunOutput* out) {
    if (isClosed()) return errSessionClosed();
    RunPlan plan;
    if (Error e = planRun(in, out, plan)) return e;
    RunClaim claim = claimRun();
    if (!claim.held()) return errRunActive();
    auto done = std::make_shared<BlockingQueue<RunResult>>(1);
    // The claim is given back before the result is posted, so that a caller that has the
    // result may run again at once.
    if (plan.in == RunPlan::In::Pipe || plan.out == RunPlan::Out::Pipe) {
        // A run over a pipe waits on its peer, so it runs on a service thread of its own that
        // keeps the session and the run's claim until it ends. A stop of the service threads
        // breaks it, and ends a read of its input that waits between two words, when no run is
        // there to break. A thread that cannot start gives the claim back with it.
        auto held = std::make_shared<RunClaim>(std::move(claim));
        Outcome<ServiceThread> t = spawnServiceThread("piped run",
            [self = Ref<Session>(this), plan = std::move(plan), done, held](std::stop_token st) {
                ReadCancel cancel;
                const ReadCancelScope reads(&cancel);
                const std::stop_callback stop(st, [&self, &cancel] {
                    cancel.cancel();
                    self->breakRun();
                });
                // A run the system has no memory to start or end still answers its waiter.
                RunResult r;
                try {
                    r = self->runOnce(plan);
                } catch (const std::bad_alloc&) {
                    r = outOfMemoryResult();
                }
                held->release();
                done->push(std::move(r));
            });
        if (!t) return errorf("session: %w", t.error());
    } else {
        RunResult r = runOnce(plan);
        claim.release();
        done->push(std::move(r));
    }
    return RunHandle(std::move(done));
}

RunResult Session::runScript(std::string script) {
    RunInputString in(std::move(script));
    auto h = run(&in, nullptr);
    return h ? h.value().wait() : resultOfError(h.error());
}

RunResult Session::runScriptWithOutput(std::string script) {
    RunInputString in(std::move(script));
    RunOutputCapture out;
    auto h = run(&in, &out);
    return h ? h.value().wait() : resultOfError(h.error());
}

} // namespace orvek
