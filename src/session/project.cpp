// Projects: a `.ovkp` file names the modules a program needs and the files that make it up.
// Loading one installs and imports each required module into the calling session, then
// compiles the files in order into the session's own module.
#include "frontend/token_dispatch.h"
#include "kernel/modules.h"
#include "kernel/text_io.h"
#include "session/module_install.h"
#include "session/module_json.h"
#include "session/module_paths.h"
#include "text/path.h"

namespace orvek {

namespace {

// Both failures are wrapped with the path and keep the underlying error as their cause. Only name,
// version and orvek are trimmed here; file entries are trimmed in vetProjectManifest and requires
// entries in parseProjectRequire.
ModuleManifest readProjectFile(const std::string& path) {
    Outcome<std::string> text = readFileText(path);
    if (!text) raise(errorf("read %s: %w", path, text.error()));
    Outcome<ModuleManifest> m = decodeModuleManifest(text.value());
    if (!m) raise(errorf("parse %s: %w", path, m.error()));
    ModuleManifest p = std::move(m).value();
    p.name = trimmedText(p.name);
    p.version = trimmedText(p.version);
    p.orvek = trimmedText(p.orvek);
    return p;
}

// Changes the manifest in place: the trimmed file entries are the ones compiled later. It runs
// before the first install, so a blank name, version or file entry stops the load with the
// session's modules untouched.
void vetProjectManifest(ModuleManifest& p) {
    if (p.name.empty()) raise("loadProject: project missing name");
    if (p.version.empty()) raise("loadProject: project missing version");
    for (size_t i = 0; i < p.files.size(); i++) {
        p.files[i] = trimmedText(p.files[i]);
        // The index counts from 0: a blank second entry is reported as files[1].
        // resolveProjectFilePath reads entry[0] and relies on this check.
        if (p.files[i].empty()) raisef("loadProject: empty path in files[%d]", i);
    }
}

ModuleRequire parseProjectRequire(const std::string& entry) {
    Outcome<ModuleRequire> r = decodeModuleRequire(entry);
    if (!r) raise(errorf("loadProject: requires entry: %w", r.error()));
    ModuleRequire req = std::move(r).value();
    req.name = trimmedText(req.name);
    req.version = trimmedText(req.version);
    req.prefix = trimmedText(req.prefix);
    if (req.name.empty()) raise("loadProject: requires entry missing name");
    return req;
}

// Relative entries are taken from the project file's directory, so src/a in demo/app.ovkp becomes
// demo/src/a, which is still relative to the working directory.
std::string resolveProjectFilePath(const std::string& projectDir, const std::string& entry) {
    if (entry[0] == '/') return pathClean(entry);
    return pathJoin({projectDir, entry});
}

void writeOut(RunProvider* rp, std::string_view text) {
    if (TextWrite* out = rp ? rp->out() : nullptr) out->writeString(text);
}

// Stops at the first file that is missing or fails to compile. Each file is checked just before
// its own turn, so the files before it have already been compiled and nothing here undoes them.
void compileProjectFiles(Task* task, RunProvider* rp, const std::string& projectPath,
    const std::vector<std::string>& files) {
    Word* compile = globalDC() ? globalDC()->findWordByName("compileFromFile") : nullptr;
    if (!compile) raise("loadProject: missing compileFromFile");
    const std::string projectDir = pathDir(projectPath);
    for (const std::string& entry : files) {
        const std::string path = resolveProjectFilePath(projectDir, entry);
        if (!isFileNotDirectory(path)) raisef("loadProject: project file %q not found", path);
        // The file checked is the file compiled: a relative path would be taken from the
        // install root, which need not be the working directory the check used.
        rp->dataStack.push(Value::ofStr(absoluteFromWorkingDirectory(path)));
        // The word takes its path from the data stack, so the push must come first.
        if (Error e = runWordInlineExec(task, rp, compile))
            raise(errorf("loadProject: compileFromFile %s: %w", path, e));
        writeOut(rp, "Compiled " + path + ".\n");
    }
}

} // namespace

void loadProject(Task* task, RunProvider* rp, std::string_view rawPath) {
    const std::string path = trimmedText(rawPath);
    if (path.empty()) raise("loadProject: empty project path");
    if (!hasOvkpExtension(path)) raisef("loadProject: path must end in %s, got %q", ".ovkp", path);
    if (!isFileNotDirectory(path)) raisef("loadProject: %q is not a project file", path);
    ModuleManifest project = readProjectFile(path);
    vetProjectManifest(project);
    const Ref<DynamicObject> options = newDynamicObject();
    for (const std::string& entry : project.requires_) {
        // Entries are decoded one at a time: a malformed second entry raises after the first has
        // been installed and imported.
        const ModuleRequire req = parseProjectRequire(entry);
        installLeafModule(task, req.name, *options);
        importModule(task, req.prefix, req.name);
    }
    compileProjectFiles(task, rp, path, project.files);
    // Reached only when every step above succeeded, since each failure raises.
    writeOut(rp, "zzPROJ_DONE_zz\n");
}

void opLoadProject(RunCtx& c) {
    requireOpAllowed(c);
    assertCallerDCOpen(c.task, "loadProject");
    if (!sessionModulesOf(c.task)) raise("loadProject: Task has no Session.modules");
    // Popped after the checks, so a call refused for lack of session modules leaves the path on
    // the stack.
    const std::string path = popString(c.ds());
    loadProject(c.task, c.rp, path);
}

} // namespace orvek
