// Installing a leaf module: its root and manifest are found and vetted, then the library word
// compileModule compiles it in a session of its own, whose module the registry then gives the
// manifest's name, version and default prefix.
#include "session/module_install.h"

#include "frontend/token_dispatch.h"
#include "kernel/modules.h"
#include "kernel/security.h"
#include "session/module_paths.h"
#include "session/session.h"

#include <typeinfo>

namespace orvek {

namespace {

// Compiles the module in the session and registers what it compiled; the error of the first
// step that fails (or its fault), with the module not registered under the manifest's name.
Error compileAndFinish(Session& session, const std::string& root, const ModuleManifest& m) {
    Task* task = session.task();
    RunProvider* rp = session.provider();
    rp->withTaskFindScope(task);
    Word* compile = globalDC() ? globalDC()->findWordByName("compileModule") : nullptr;
    if (!compile) return makeError("install: missing compileModule");
    // The word gets the manifest as vetted, not as written: the files it compiles are the ones
    // that were checked, whatever duplicate or differently spelt members the text holds.
    rp->dataStack.push(Value::ofStr(root));
    rp->dataStack.push(Value::ofStr(renderModuleManifest(m)));
    if (Error e = runWordInlineExec(task, rp, compile))
        return errorf("install: compileModule: %w", e);
    Module* module = Modules::instance().moduleByID(task->compileModID);
    if (!module || !module->dc)
        return errorf("install: compile Session module id %d missing", task->compileModID);
    module->dc->seal();
    Modules::instance().finishInstall(module, m.name, m.version, moduleDefaultPrefix(m.name));
    return nullptr;
}

void compileModuleInOwnSession(
    const Task* caller, const std::string& root, const ModuleManifest& m) {
    SessionOptions options;
    options.kind = SessionKind::Local;
    options.persistent = true;
    options.restrict = caller->restrict;
    Outcome<Ref<Session>> made = Session::create(&options);
    if (!made) raise(errorf("install: NewSession: %w", made.error()));
    Ref<Session> session = made.value();
    Module* module = Modules::instance().moduleByID(session->task()->compileModID);
    Error failure;
    try {
        failure = compileAndFinish(*session, root, m);
    } catch (const Fault& f) {
        failure = f.asError();
    }
    if (failure) Modules::instance().abandonModule(module);
    // Rows of a query that the module's code left unread are read to their end as the session
    // closes; a failure of that reading is the installer's to hear of, though the module, its
    // words compiled, stays installed.
    const Error left = session->close();
    raiseIf(failure ? failure : left);
}

} // namespace

void assertCallerDCOpen(const Task* task, std::string_view who) {
    if (!task || !task->dc) raisef("%s: nil Task or DictionaryContext", who);
    if (task->dc->isSealed()) raisef("%s: local DictionaryContext is %s", who, "sealed");
    if (task->dc->isLockedOrSealed()) raisef("%s: local DictionaryContext is %s", who, "locked");
}

void installLeafModule(Task* task, std::string_view ref, const DynamicObject& options) {
    if (!task || srRefuses(task->restrict, srBits(SR::ModuleInstall)))
        raise("operation not allowed");
    const std::string name = parseModuleRef(ref).name;
    if (name.empty()) raise("install: empty module name");
    Outcome<ModuleRoot> found = resolveModuleRoot(name, &options);
    if (!found) raise(found.error());
    const ModuleRoot& root = found.value();
    if (!isDirectory(root.dir)) raisef("install: module root %q is not a directory", root.shown);
    Outcome<ManifestText> read = readModuleManifest(root.dir);
    if (!read) raise(read.error());
    ModuleManifest m = read.value().manifest;
    raiseIf(vetLeafModuleManifest(m, root.dir));
    if (root.fromReplaces && m.name != name)
        raisef("install: _MODULE_ name %q does not match replace identity %q", m.name, name);
    if (Modules::instance().moduleByName(m.name)) return;
    compileModuleInOwnSession(task, root.dir, m);
}

void opInstall(RunCtx& c) {
    requireOpAllowed(c);
    assertCallerDCOpen(c.task, "install");
    const Value options = c.ds().pop();
    const auto* record = options.as<DynamicObject>();
    if (!record || typeid(*record) != typeid(DynamicObject))
        raiseTypeMismatch("DynamicObject", options);
    const std::string ref = popString(c.ds());
    installLeafModule(c.task, ref, *record);
}

} // namespace orvek
