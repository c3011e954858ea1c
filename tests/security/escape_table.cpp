// The harness of the escape-route tables: a victim session, the attempt by whoever the row
// names, what the victim runs next and the checks of what the attempt left.
#include "escape_fixture.h"
#include "session/key_events.h"

namespace orvek::security_test {

namespace {

// What a row's texts name: the file that must stay unwritten, the module's directory and its
// name, new for each try since an installed module stays for the life of the process.
struct Names {
    const TempFile& file;
    const TempFile& moddir;
    std::string module;
};

void replaceAll(std::string& text, std::string_view what, const std::string& with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
}

std::string expand(const std::string& text, const Names& names, ApiSession& victim) {
    std::string out = text;
    replaceAll(out, "{file}", names.file.path);
    replaceAll(out, "{moddir}", names.moddir.path);
    replaceAll(out, "{mod}", names.module);
    for (size_t at; (at = out.find("{xt:")) != std::string::npos;) {
        const size_t end = out.find('}', at);
        const std::string name = out.substr(at + 4, end - at - 4);
        const std::string xt = victim.runScriptWithOutput("&of " + name + " $").output;
        out.replace(at, end - at + 1, xt);
    }
    return out;
}

// Lays out the module a row's setup installs, in the directory given.
void writeModule(const EscapeRow& row, const Names& names, ApiSession& victim) {
    layOutModule(names.moddir.path, names.module, expand(row.module, names, victim));
}

// Runs the attempt under the mask and gives the text of its error.
std::string attempt(const EscapeRow& row, uint32_t mask, const Names& names, ApiSession& victim) {
    const std::string text = expand(row.attempt, names, victim);
    switch (row.via) {
    case Via::Sender: {
        ApiSessionSender sender = victim.getSender();
        sender.setSecurityRestrictions(mask);
        return errText(sender.send(text, 0).err);
    }
    case Via::OwnMask: {
        victim.setSecurityRestrictions(mask);
        std::string errors = errText(victim.runScriptWithOutput(text).unwrap());
        victim.setSecurityRestrictions(0);
        return errors;
    }
    case Via::OtherSession:
        break;
    }
    ApiSession attacker = openSession(mask);
    std::string errors = errText(attacker.runScriptWithOutput(text).unwrap());
    (void)attacker.close();
    return errors;
}

// Runs what the victim runs next and gives its errors, or the output of its event loop.
std::string victimNext(
    const EscapeRow& row, const Names& names, ApiSession& victim, const StringSink& out) {
    std::string next = expand(row.victimNext, names, victim);
    if (next == "(key+close+loop)") {
        latchEscFn(0);
        clearEscFn();
        next = "(close+loop)";
    }
    if (next != "(loop)" && next != "(close+loop)")
        return errText(victim.runScriptWithOutput(next).unwrap());
    if (next == "(close+loop)") {
        EXPECT_EQ(victim.runScript("EventLoop.inst.close^").status, RunStatus::Ok);
    }
    EXPECT_EQ(errText(victim.runEventLoop("guiRoot")), "<none>");
    return out.text();
}

} // namespace

void tryRoute(const EscapeRow& row, uint32_t mask) {
    SCOPED_TRACE(std::string(row.name) + ", mask " + std::to_string(mask));
    TempFile file;
    ApiSession victim = openSession(0);
    ASSERT_TRUE(victim.sess);
    auto out = std::make_shared<StringSink>();
    victim.setStdout(newTextWriterFromWriter(out).value());
    const TempFile moddir;
    static int tries = 0;
    const Names names {file, moddir, "escm" + std::to_string(++tries)};
    if (row.module) writeModule(row, names, victim);
    if (*row.victimSetup) {
        const RunResult r = victim.runScriptWithOutput(expand(row.victimSetup, names, victim));
        ASSERT_EQ(r.status, RunStatus::Ok) << errText(r.unwrap());
    }
    std::string errors = attempt(row, mask, names, victim);
    if (*row.victimNext) errors += victimNext(row, names, victim, *out);
    if (*row.refusal) {
        EXPECT_NE(errors.find(row.refusal), std::string::npos) << errors;
    }
    if (*row.probe) {
        const RunResult p = victim.runScriptWithOutput(row.probe);
        EXPECT_EQ(p.output, row.probeWant) << errText(p.unwrap());
    }
    // After the probe, which may run what the attempt left behind.
    EXPECT_FALSE(file.exists()) << "the file was written";
    (void)victim.close();
}

} // namespace orvek::security_test
