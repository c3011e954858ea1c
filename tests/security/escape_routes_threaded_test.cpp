// The escape routes where threads meet: a handler's held bits while the host sets the session's
// mask from another thread, and two sessions serving their event loops at the same time.
#include "escape_fixture.h"
#include "kernel/security.h"

#include <atomic>
#include <thread>

namespace orvek::security_test {
namespace {

// Counts the occurrences of a text.
size_t countOf(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(EscapeRoutesThreaded, HeldBitsSurviveTheHostSettingTheMask) {
    constexpr int kEvents = 40;
    TempFile file;
    ApiSession host = openSession(0);
    auto out = std::make_shared<StringSink>();
    host.setStdout(newTextWriterFromWriter(out).value());
    ApiSessionSender sender = host.getSender();
    sender.setSecurityRestrictions(srBits(SR::FileWrite));
    // The handler reaches the write through the type as a value, which the bits of its word
    // cannot tell: only the bits it holds refuse it.
    const std::string plant
        = ": pwnType TypedObject.newTypeDef^ >xs \"Pwn\" x:.name! xs> ; pwnType "
          "TypedObject.makeType^\n: Pwn#go File >xs \""
        + file.path + "\" \"pwned\" x:.writeText^ xdrop ;\n"
        + ": fire Pwn.new^ .go~ nip EventAgain.new^ >xs 1 " + std::to_string(kEvents)
        + " range foreach x:.again^ /foreach xdrop ; fire";
    ASSERT_EQ(errText(sender.send(plant, 0).err), "<none>");
    ASSERT_EQ(host.runScript("EventLoop.inst.close^").status, RunStatus::Ok);
    std::atomic<bool> done {false};
    std::thread loop([&] {
        EXPECT_EQ(errText(host.runEventLoop("guiRoot")), "<none>");
        done = true;
    });
    while (!done)
        host.setSecurityRestrictions(0);
    loop.join();
    EXPECT_FALSE(file.exists()) << "a handler wrote under the host's mask";
    EXPECT_EQ(countOf(out->text(), "operation not allowed"), static_cast<size_t>(kEvents));
    (void)host.close();
}

TEST(EscapeRoutesThreaded, TwoSessionsServeOnlyTheirOwnEventsAtOnce) {
    constexpr int kEvents = 100;
    const std::string plant = "0 var: hits\n"
                              ": cntType TypedObject.newTypeDef^ >xs \"Cnt\" x:.name! xs> ; "
                              "cntType TypedObject.makeType^\n"
                              ": Cnt#hit drop hits @ 1 + hits ! ;\n"
                              ": post EventLoop.inst >xs 1 "
        + std::to_string(kEvents)
        + " range foreach Cnt.new^ .hit~ nip 0 x:.mintEvent^ /foreach x:.close^ xdrop ; post";
    ApiSession a = openSession(0x8);
    ApiSession b = openSession(0);
    ASSERT_EQ(errText(a.runScriptWithOutput(plant).unwrap()), "<none>");
    ASSERT_EQ(errText(b.runScriptWithOutput(plant).unwrap()), "<none>");
    std::thread serveA([&] { EXPECT_EQ(errText(a.runEventLoop("guiRoot")), "<none>"); });
    std::thread serveB([&] { EXPECT_EQ(errText(b.runEventLoop("guiRoot")), "<none>"); });
    serveA.join();
    serveB.join();
    const std::string want = std::to_string(kEvents);
    EXPECT_EQ(a.runScriptWithOutput("hits @ $").output, want);
    EXPECT_EQ(b.runScriptWithOutput("hits @ $").output, want);
    (void)a.close();
    (void)b.close();
}

} // namespace
} // namespace orvek::security_test
