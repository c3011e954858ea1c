// Source units: built-in texts, files and manifests, each compiled inside its own compile
// transaction, with relative paths resolved against the install root.
#include "frontend/library.h"

#include "frontend/fault_location.h"
#include "frontend/interpret.h"
#include "frontend/parser.h"
#include "frontend/slot_words.h"
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "text/buffered_io.h"
#include "text/stream_providers.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace orvek {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDevRootMarker = ".orvek-devroot";

// Works on the text alone, without asking the file system, so symbolic links are not followed.
// "a/b/../c/" becomes "a/c", the size test keeps "/" itself, and an empty path becomes ".", so the
// result is never empty.
std::string cleanPath(std::string_view p) {
    std::string s = fs::path(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s.empty() ? "." : s;
}

// Gives an empty string on failure, which installLayoutPresent turns down, so the working
// directory then drops out as a candidate root.
std::string currentDir() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

const std::string& executableRoot() {
    static const std::string root = [] {
        char buf[PATH_MAX];
        // readlink writes no terminator, so one byte of buf is held back for the one added below.
        // A failure is cached like a success: the root then stays empty for the life of the
        // process.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        buf[n] = '\0';
        std::error_code ec;
        fs::path resolved = fs::canonical(buf, ec);
        return (ec ? fs::path(buf) : resolved).parent_path().string();
    }();
    return root;
}

// The marker is looked for once, in the working directory of the first call. The root it yields is
// the relative ".", so paths joined to it stay relative until a caller makes them absolute.
const std::string& developmentRoot() {
    static const std::string root = [] {
        std::error_code ec;
        return fs::exists(kDevRootMarker, ec) ? std::string(".") : std::string();
    }();
    return root;
}

// The / operator drops root when p is absolute, so callers deal with absolute paths before they
// come here.
std::string joinPath(const std::string& root, std::string_view p) {
    return cleanPath((fs::path(root) / fs::path(p)).string());
}

// The text with every occurrence of what replaced by with.
std::string replaceText(std::string text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains what is not
    // replaced again. An empty what would match at every step; the caller passes a cleaned path,
    // which is never empty.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

// Either of the two layouts is enough. Errors go to ec instead of being thrown, so a directory
// that cannot be examined counts as holding no install tree.
bool installLayoutPresent(const std::string& dir) {
    if (dir.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::path(dir) / "orvektui/orvek", ec)
        || fs::exists(fs::path(dir) / "internal/orvek", ec);
}

// Absolute paths are only cleaned. A relative one goes to the first root that applies: an install
// tree, the development root, the executable's directory even without a layout, and last the
// working directory, with a warning. Whether the file itself exists is not tested here.
Outcome<std::string> resolveCompilePath(std::string_view path) {
    if (path.empty()) return makeError("resolveCompilePath: empty path");
    if (Error e = nulByteError("open", path)) return e;
    if (path.front() == '/') return cleanPath(path);
    const std::string cwd = currentDir();
    const std::string& exe = executableRoot();
    // Order decides: an install tree in the working directory wins over the executable's own. For
    // an executable in /opt/x/bin the candidates after it are /opt/x/bin and then /opt/x.
    std::vector<std::string> candidates {cwd, exe};
    if (!exe.empty() && fs::path(exe).filename() == "bin")
        candidates.push_back(fs::path(exe).parent_path().string());
    for (const std::string& c : candidates) {
        if (installLayoutPresent(c)) return joinPath(c, path);
    }
    if (!developmentRoot().empty()) return joinPath(developmentRoot(), path);
    if (!exe.empty()) return joinPath(exe, path);
    static std::once_flag warned;
    std::call_once(warned, [] {
        // Straight to the descriptor, as a warning that cannot be written is not worth a fault.
        const std::string text
            = std::string("warning: no compile path root is available (no install tree and no ")
            + kDevRootMarker + " marker); using the process working directory\n";
        processStderrSink()->write(text.data(), text.size());
    });
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return errorf("%s: %w", path, makeError(ec.message()));
    return cleanPath(abs.string());
}

// Lines come back trimmed and in order, without blank lines and those starting with "//". None is
// empty, which the look at line.front() in compileManifestContentRelativeTo relies on.
std::vector<std::string> parseBootstrapManifestLines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal the size after a final newline; substr then gives an empty line, which is
    // dropped, and the missing newline ends the loop.
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        std::string_view line = text.substr(
            start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        const size_t b = line.find_first_not_of(" \t\r\v\f");
        if (b != std::string_view::npos) {
            // For "  ab \r" the first kept index is 2 and the last 3, so the length is 3 - 2 + 1 =
            // 2.
            line = line.substr(b, line.find_last_not_of(" \t\r\v\f") - b + 1);
            if (line.substr(0, 2) != "//") out.emplace_back(line);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Puts back the saved value rather than false, so a nested call does not end the system mode of
// the one around it. The catch covers exceptions of every type; without it a fault would leave the
// task in system mode.
Error withSystemMode(Task* task, const std::function<Error()>& body) {
    if (!task) return body();
    const bool saved = task->systemMode;
    task->systemMode = true;
    try {
        Error e = body();
        task->systemMode = saved;
        return e;
    } catch (...) {
        task->systemMode = saved;
        throw;
    }
}

// A Fault thrown by body becomes an ordinary error here, so it takes the same rollback path as an
// error that body returns.
Error compileWithTransaction(Task* task, RunProvider* rp, const std::function<Error()>& body) {
    if (!task || !rp) raise("compileWithTransaction: nil Task or RunProvider");
    task->compilerState->beginTransaction();
    Error err;
    bool panicked = false;
    try {
        err = body();
    } catch (const Fault& f) {
        err = errorf("compile panic: %s", f.message());
        panicked = true;
    }
    if (!err) {
        task->compilerState->endTransaction(true);
        return nullptr;
    }
    Error rollback = task->compilerState->tryRollbackTransaction();
    err = locateFaultQuietly(err, rp->parser.get());
    // What is left of the unit is thrown away, so that nothing after the failure is read as
    // further source.
    if (rp->parser) rp->parser->drainToStreamEOF();
    if (rollback) {
        // A returned error stays wrapped, with the rollback's failure added as text; after a Fault
        // only the two texts are joined.
        return panicked ? makeError(format("%s; %s", err->text(), rollback->text()))
                        : errorf("%w; %s", err, rollback->text());
    }
    return err;
}

Error compileBootstrapSource(Task* task, RunProvider* rp, std::string text) {
    const size_t b = text.find_first_not_of(" \t\r\n\v\f");
    // Blank text succeeds before the null checks, so it needs neither a task nor a provider.
    if (b == std::string::npos) return nullptr;
    if (!task || !rp) raise("compileBootstrapSource: nil Task or RunProvider");
    auto parser = makeRef<Parser>(
        newBufioTextReader(newStringByteSource(std::move(text)), "bootstrap-compile"));
    // The transaction is innermost, so rollback and draining are finished before nestParser
    // returns and the task's mode is restored.
    return withSystemMode(task, [&] {
        return nestParser(rp, parser, [&] {
            return compileWithTransaction(task, rp, [&] { return interpretSession(task, rp); });
        });
    });
}

Error compileLibrarySource(
    Task* task, RunProvider* rp, std::string_view name, std::string_view text) {
    if (!task || !rp) raise("compileLibrarySource: nil Task or RunProvider");
    // The name goes to both the reader and the parser. Unlike compileBootstrapSource, blank text
    // is not cut short but runs as an empty session.
    auto parser = makeRef<Parser>(
        newBufioTextReader(newStringByteSource(std::string(text)), std::string(name)),
        std::string(name));
    return withSystemMode(task, [&] {
        return nestParser(rp, parser, [&] {
            return compileWithTransaction(task, rp, [&] { return interpretSession(task, rp); });
        });
    });
}

// The task keeps the mode it came with: system mode is not turned on here, as it is for the
// embedded texts.
Error compileBootstrapFileAt(
    Task* task, RunProvider* rp, std::string_view resolved, std::string_view shown) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(cleanPath(resolved)), ec);
    if (ec) return errorf("%s: %w", cleanPath(resolved), makeError(ec.message()));
    const std::string path = cleanPath(abs.string());
    // Runs before the file is opened for compiling and outside its transaction, so a later
    // rollback of that transaction does not begin from before this step.
    if (Error e = maybeRunLeadingForgetMark(task, rp, path)) return e;
    Outcome<Ref<TextReader>> opened = newFileTextReader(path);
    // The error text may hold the absolute path, so each occurrence is swapped for the name the
    // caller wants seen.
    if (!opened && !shown.empty())
        return makeError(replaceText(opened.error()->text(), path, shown));
    if (!opened) return opened.error();
    const Ref<TextReader>& reader = opened.value();
    // The reader is closed on every way out; a failure to close it matters less than the
    // outcome of the compile, which is what the caller hears of.
    struct CloseOnExit {
        // Not an owner: opened holds the reader and is declared earlier, so it outlives this
        // pointer. The Fault is caught because an exception leaving a destructor would terminate
        // the process.
        TextReader* r;
        ~CloseOnExit() {
            try {
                r->close();
            } catch (const Fault&) { }
        }
    } closer {reader.get()};
    auto parser = makeRef<Parser>(Ref<Object>(reader), shown.empty() ? path : std::string(shown));
    return nestParser(rp, parser, [&] {
        return compileWithTransaction(task, rp, [&] { return interpretSession(task, rp); });
    });
}

Error compileBootstrapFile(Task* task, RunProvider* rp, std::string_view path) {
    Outcome<std::string> r = resolveCompilePath(path);
    if (!r) return errorf("%s: %w", path, r.error());
    // Where the file resolved to names the install root, often the working directory, which a
    // task refused file-system reads is not told: its faults name the file as it wrote it.
    const bool hide = task && srRefuses(task->restrict.load(), srBits(SR::FileSystemRead));
    return compileBootstrapFileAt(task, rp, r.value(), hide ? path : std::string_view());
}

// Stops at the first line that fails. Each file has its own transaction, so the files before it
// are not undone here.
Error compileManifestContentRelativeTo(
    Task* task, RunProvider* rp, std::string_view text, const std::string& base) {
    for (const std::string& line : parseBootstrapManifestLines(text)) {
        if (!base.empty()) {
            // With base "/opt/x/lib", the line "core/a" becomes "/opt/x/lib/core/a", while
            // "/core/a" keeps its own root.
            const std::string p = line.front() == '/' ? cleanPath(line) : joinPath(base, line);
            if (Error e = compileBootstrapFileAt(task, rp, p)) return errorf("%s: %w", p, e);
        } else if (Error e = compileBootstrapFile(task, rp, line)) {
            return errorf("%s: %w", line, e);
        }
    }
    return nullptr;
}

Error compileBootstrapManifestFile(Task* task, RunProvider* rp, std::string_view path) {
    Outcome<std::string> r = resolveCompilePath(path);
    if (!r) return errorf("%s: %w", path, r.error());
    const std::string& resolved = r.value();
    // The streams' descriptor layer, so that a FIFO nobody writes to is left by a break.
    Outcome<std::unique_ptr<FdFile>> opened = FdFile::open(resolved, O_RDONLY);
    if (!opened) return opened.error();
    std::string text;
    char buf[4096];
    // The whole manifest is read before its first line is compiled, so a read error leaves nothing
    // compiled.
    for (;;) {
        const IoResult got = opened.value()->read(buf, sizeof buf);
        if (got.err) return got.err;
        if (got.eof) break;
        text.append(buf, got.n);
    }
    return compileManifestContentRelativeTo(
        task, rp, text, fs::path(resolved).parent_path().string());
}

Error runBootstrapTranche2Manifest(Task* task, RunProvider* rp, std::string_view text) {
    // The empty base sends each line through resolveCompilePath, since this text has no directory
    // of its own.
    Error e = compileManifestContentRelativeTo(task, rp, text, "");
    if (e) bootstrapWriteREPLError(rp, e);
    return e;
}

} // namespace orvek
