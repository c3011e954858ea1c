// Host mode's loads and what follows them.
#include "session/host_manifests.h"

#include "frontend/interpret.h"
#include "session/session.h"
#include "text/string_words.h"

#include <cstdio>
#include <filesystem>

namespace orvek {

namespace {

constexpr const char* kFullScreenManifest = "full-screen.ovkm";
constexpr const char* kHeadlessManifest = "headless.ovkm";

struct SendResult {
    std::string output;
    Error error;
};

// Runs a script on the session the way a sender does: unrestricted, with its output kept.
SendResult sendScript(Session& session, const std::string& script) {
    try {
        InterpretResult r = interpretSource(session.task(), session.provider(), script);
        return {std::move(r.output), std::move(r.error)};
    } catch (const Fault& f) {
        return {{}, f.asError()};
    }
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The extension in lower case: from the last dot after the last slash; empty without one.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lowerAscii(path.substr(dot));
}

} // namespace

std::string platformManifestPath(bool headless, const std::string& variant) {
    std::filesystem::path p = std::filesystem::path("extras") / "platform" / "linux";
    if (!variant.empty()) p /= variant;
    p /= headless ? kHeadlessManifest : kFullScreenManifest;
    return p.string();
}

Outcome<std::string> compilePathScript(const std::string& path) {
    std::string p(trimEndText(trimStartText(path)));
    if (p.empty()) return makeError("empty path");
    if (p.find('`') != std::string::npos)
        return makeError("path contains backtick; cannot wrap in Orvek raw string");
    for (char& c : p)
        if (c == '\\') c = '/';
    const std::string ext = extensionOf(p);
    const char* word = ext == ".ovkm" ? "compileFromManifest"
        : ext == ".ovkp"              ? "loadProject"
                                      : "compileFromFile";
    return "`" + p + "` " + word;
}

Error loadPlatformManifest(Session* session, bool headless, const std::string& variant) {
    const std::string path = platformManifestPath(headless, variant);
    Outcome<std::string> script = compilePathScript(path);
    if (!script) return script.error();
    SendResult r = sendScript(*session, script.value());
    if (r.error) return errorf("platform manifest %s: %w", path, r.error);
    return nullptr;
}

Error loadUserPath(Session* session, const std::string& path) {
    Outcome<std::string> script = compilePathScript(path);
    if (!script) return script.error();
    SendResult r = sendScript(*session, script.value());
    if (r.error) return errorf("user load %s: %w", path, r.error);
    if (!r.output.empty()) {
        std::fwrite(r.output.data(), 1, r.output.size(), stdout);
        std::fflush(stdout);
    }
    return nullptr;
}

Error loadHostManifests(
    Session* session, bool headless, const std::string& manifestPath, const std::string& variant) {
    if (!session) return makeError("orvektui.LoadHostManifests: nil session");
    if (Error e = loadPlatformManifest(session, headless, variant)) return e;
    if (!manifestPath.empty()) return loadUserPath(session, manifestPath);
    return nullptr;
}

Error runHost(
    Session* session, bool headless, const std::string& manifestPath, const std::string& variant) {
    if (Error e = loadHostManifests(session, headless, manifestPath, variant)) return e;
    if (headless) return session->runREPL();
    return makeError("orvek: the full-screen interface is not built in this program; run with "
                     "-headless for the plain prompt");
}

} // namespace orvek
