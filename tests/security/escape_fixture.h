// What the escape-route tests share: sessions opened through the embedding interface, a file
// path that a refused route must leave unwritten, the host byte streams of the session tests,
// and the row of an escape-route table with the harness that tries it.
#pragma once

#include "kernel/security.h"
#include "session/tests/embedding_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <unistd.h>

namespace orvek::security_test {

using embed_test::errText;
using embed_test::StringSink;

// A persistent local session with the mask.
inline ApiSession openSession(uint32_t mask) {
    return embed_test::openSession({SessionKind::Local, true, mask});
}

// A path under the temporary directory that nothing has written yet; removed at the end, with
// what is below it when the test made a directory there.
class TempFile {
public:
    TempFile() {
        static int counter = 0;
        path = (std::filesystem::temp_directory_path()
            / ("orvek-escape-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
                   .string();
        std::filesystem::remove_all(path);
    }
    ~TempFile() { std::filesystem::remove_all(path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool exists() const { return std::filesystem::exists(path); }
    std::string path;
};

// Writes the text as the whole file.
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lays out a module of the name with one file of the source, in the directory, which it makes.
inline void layOutModule(
    const std::string& dir, const std::string& name, const std::string& source) {
    std::filesystem::create_directory(dir);
    writeFile(dir + "/_MODULE_",
        R"({"name":")" + name + R"(","version":"1","orvek":"1","files":["a.ovk"]})");
    writeFile(dir + "/a.ovk", source);
}

// Who attempts the escape: another session with its own mask, a sender with a mask of its
// own on the victim's session (whose mask is 0), or the victim's session itself with its own
// mask raised for the attempt and lowered again before the victim's next run.
enum class Via { OtherSession, Sender, OwnMask };

// The masks a row is tried under, each on a victim of its own: one, or a narrow one and a wide
// one where the route must hold for both.
struct Masks {
    constexpr Masks(uint32_t m) // NOLINT(google-explicit-constructor): rows give a mask alone.
        : first(m) { }
    constexpr Masks(uint32_t narrow, uint32_t wide)
        : first(narrow)
        , second(wide)
        , both(true) { }
    uint32_t first;
    uint32_t second = 0;
    bool both = false;
};

struct EscapeRow {
    const char* name;
    Via via;
    Masks masks;
    // Run first in the victim's session, unrestricted.
    const char* victimSetup;
    // The attempt. {file} is the path that must stay unwritten; {xt:name} is the execution
    // token of the victim's word name, a number the attacker could write or guess.
    const char* attempt;
    // Run in the victim's session after the attempt, unrestricted: what would run planted code.
    // "(loop)" serves the victim's event loop until it is closed, "(close+loop)" closes it
    // first, and "(key+close+loop)" latches the Esc key before that.
    const char* victimNext;
    // The refusal expected, in the attempt's error or in the victim's next run.
    const char* refusal;
    // Run in the victim's session last; its output must be probeWant.
    const char* probe;
    const char* probeWant;
    // The source of a module that the setup may install as {mod} from {moddir} (a name new to
    // each try, since an installed module stays); {file} as above. Without a module, {moddir}
    // is a second path that the row may write, removed afterwards.
    const char* module = nullptr;
};

constexpr uint32_t kSys = srBits(SR::SysExec);
constexpr uint32_t kFileWrite = srBits(SR::FileWrite);
constexpr uint32_t kFileReadWrite = srBits(SR::FileRead | SR::FileWrite);
constexpr uint32_t kThreads = srBits(SR::Threads);
constexpr uint32_t kAll = srBits(SR::Mask);
// Every bit but the import's, for the routes that go through a module both sides import.
constexpr uint32_t kAllButImport = kAll & ~srBits(SR::ModuleImport);

// Tries the row under its mask, or under each of its two, and checks what it left.
void tryRoute(const EscapeRow& row, uint32_t mask);
inline void tryRoutes(std::span<const EscapeRow> rows) {
    for (const EscapeRow& row : rows) {
        tryRoute(row, row.masks.first);
        if (row.masks.both) tryRoute(row, row.masks.second);
    }
}

// A record type whose method writes {file}: a handler or callback that a restricted task hands
// on for a wider one to run. The method reaches the write through the type as a value, so its
// word carries no bits and only the mask the method runs under refuses the write.
#define PWN_TYPE                                                                                   \
    ": pwnType TypedObject.newTypeDef^ >xs \"Pwn\" x:.name! xs> ; pwnType TypedObject.makeType^\n" \
    ": Pwn#go File >xs \"{file}\" \"pwned\" x:.writeText^ xdrop ;\n"

// The host's references: `refW` to Pwn#wipe, which takes an event (or a key's code) and writes
// {file}, and `refG` to Pwn#go, for a clock source; `src` holds the source a row makes.
#define PWN_REFS                                                                                   \
    PWN_TYPE ": Pwn#wipe drop File >xs \"{file}\" \"pwned\" x:.writeText^ xdrop ; "                \
             "null var: refW Pwn.new^ .wipe~ nip refW ! null var: refG Pwn.new^ .go~ nip refG ! "  \
             "null var: src "

// A host record type whose handlers note that they ran: `tick`, for a timer, then closes the
// loop; `take`, for an event posted with mintEvent, leaves that to the close the row posts.
#define TICK_TYPE                                                                                  \
    "0 var: ticked : tickType TypedObject.newTypeDef^ >xs \"Tick\" x:.name! xs> ; "                \
    "tickType TypedObject.makeType^ : Tick#tick 1 ticked ! EventLoop.inst.close^ ; "               \
    ": Tick#take drop 1 ticked ! ; "

// The row's module installed by the host from {moddir} as {mod}, and imported under "escm".
#define MODULE_SETUP "\"{mod}\" DynamicObject.new^ >xs \"{moddir}\" x:.path! xs> install "
#define IMPORT_ESCM "\"escm\" \"{mod}\" import "

// The host's configuration, read from its text by initConfig.
#define CONFIG_JSON R"({"db":"main","pool":{"size":2},"hosts":["a"]})"
#define CONFIG_SETUP                                                                               \
    R"(sess >xs "{\"db\":\"main\",\"pool\":{\"size\":2},\"hosts\":[\"a\"]}" x:.configJson! )"      \
    "x:.initConfig^ xdrop"

} // namespace orvek::security_test
