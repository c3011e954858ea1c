// Host mode's loads and what follows them.
#include "session/host_manifests.h"

#include "session/api_session.h"
#include "session/launch_hooks.h"
#include "text/string_words.h"

#include <cstdio>
#include <filesystem>

namespace orvek {

namespace {

// Turns the paths of host mode into one-line scripts, sends them to the session and then starts
// the prompt or the full-screen shell. The platform manifest goes first and the user's path
// second; an error at either step ends the sequence, so no shell starts after a failed load.
constexpr const char* kFullScreenManifest = "full-screen.ovkm";
constexpr const char* kHeadlessManifest = "headless.ovkm";

// Host loads may take long on a slow board; the time-out is advisory.
constexpr int32_t kLoadTimeoutS = 30;

// Sends a script on a sender of the session with no restrictions of its own.
SendResult sendScript(const ApiSession& session, const std::string& script) {
    return session.getSender().send(script, kLoadTimeoutS);
}

// Changes only A to Z; other bytes, such as those of UTF-8 letters, stay as they are whatever the
// locale.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The extension in lower case: from the last dot after the last slash; empty without one.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a directory name does not count: in "a.b/run" the dot at 1 lies before the slash at
    // 3, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lowerAscii(path.substr(dot));
}

} // namespace

// The path is relative. Headless with the variant "x" gives extras/platform/linux/x/headless.ovkm;
// an empty variant leaves that directory out.
std::string platformManifestPath(bool headless, const std::string& variant) {
    std::filesystem::path p = std::filesystem::path("extras") / "platform" / "linux";
    if (!variant.empty()) p /= variant;
    p /= headless ? kHeadlessManifest : kFullScreenManifest;
    return p.string();
}

Outcome<std::string> compilePathScript(const std::string& path) {
    std::string p(trimEndText(trimStartText(path)));
    if (p.empty()) return makeError("empty path");
    // The script quotes the path in backticks, so one inside it would end the string early and the
    // rest would be read as code.
    if (p.find('`') != std::string::npos)
        return makeError("path contains backtick; cannot wrap in Orvek raw string");
    for (char& c : p)
        if (c == '\\') c = '/';
    // Taken after the slashes are turned, since extensionOf looks only for forward ones.
    const std::string ext = extensionOf(p);
    const char* word = ext == ".ovkm" ? "compileFromManifest"
        : ext == ".ovkp"              ? "loadProject"
                                      : "compileFromFile";
    // For example " Demo\Main.OVKP " becomes `Demo/Main.OVKP` loadProject: the path keeps its
    // case, and only the compared extension is lowered.
    return "`" + p + "` " + word;
}

Error loadPlatformManifest(const ApiSession* session, bool headless, const std::string& variant) {
    const std::string path = platformManifestPath(headless, variant);
    Outcome<std::string> script = compilePathScript(path);
    if (!script) return script.error();
    // Output of a successful platform load is dropped, whereas loadUserPath prints its own.
    SendResult r = sendScript(*session, script.value());
    if (r.err) return errorf("platform manifest %s: %w", path, r.err);
    return nullptr;
}

Error loadUserPath(const ApiSession* session, const std::string& path) {
    Outcome<std::string> script = compilePathScript(path);
    if (!script) return script.error();
    SendResult r = sendScript(*session, script.value());
    if (r.err) return errorf("user load %s: %w", path, r.err);
    if (!r.output.empty()) {
        std::fwrite(r.output.data(), 1, r.output.size(), stdout);
        std::fflush(stdout);
    }
    return nullptr;
}

Error loadHostManifests(const ApiSession* session, bool headless, const std::string& manifestPath,
    const std::string& variant) {
    // The two loaders dereference the session unchecked, so this test must come before them.
    if (!session) return makeError("orvektui.LoadHostManifests: nil session");
    if (Error e = loadPlatformManifest(session, headless, variant)) return e;
    if (!manifestPath.empty()) return loadUserPath(session, manifestPath);
    return nullptr;
}

Error runHost(const ApiSession* session, bool headless, const std::string& manifestPath,
    const std::string& variant) {
    if (Error e = loadHostManifests(session, headless, manifestPath, variant)) return e;
    if (headless) return session->runREPL();
    // Looked up only after the loads, so a program without a shell reports that only once they
    // have succeeded.
    if (HostShell shell = linkedHostShell()) return shell(*session);
    return makeError("orvek: the full-screen interface is not built in this program; run with "
                     "-headless for the plain prompt");
}

} // namespace orvek
