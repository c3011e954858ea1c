// The clipboard through fake tools in a PATH of their own: a round trip through a fake xclip
// whose warnings stay out of the text read, a hanging one killed at its deadline, and no tool.
#include "tui/clipboard.h"
#include "tui/tests/collection_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace orvek::tui {
namespace {

namespace fs = std::filesystem;

// Sets the environment variables for the life of the object, then puts them back.
class Env {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(name);
    }
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first, it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first);
            }
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

fs::path toolDir(const std::string& name, const std::string& xclipScript) {
    const fs::path dir
        = fs::path(::testing::TempDir()) / ("clip-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "xclip") << "#!/bin/sh\n" << xclipScript;
    fs::permissions(dir / "xclip", fs::perms::owner_all);
    return dir;
}

// Sets PATH to the tool folder and DISPLAY so that the fake xclip is found.
void useFakeXclip(Env& env, const fs::path& dir) {
    env.set("PATH", dir.string() + ":/usr/bin:/bin");
    env.set("DISPLAY", ":99");
    env.unset("WAYLAND_DISPLAY");
}

TEST(Clipboard, FakeXclipRoundTrip) {
    const fs::path dir = toolDir("round",
        "store=\"$(dirname \"$0\")/store\"\n"
        "case \"$*\" in\n"
        "  *-in*) cat > \"$store\" ;;\n"
        "  *-out*) echo 'Warning: no X' >&2; cat \"$store\" ;;\n"
        "esac\n");
    Env env;
    useFakeXclip(env, dir);
    Clipboard clip;
    ASSERT_TRUE(clip.init());
    clip.write("first");
    clip.write("héllo\nwörld [red]");
    EXPECT_EQ(clip.read(), "héllo\nwörld [red]");
    clip.write("");
    EXPECT_EQ(clip.read(), "");
}

TEST(Clipboard, AHangingToolIsKilledAtItsDeadline) {
    const fs::path dir = toolDir("hang", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60\n");
    Env env;
    useFakeXclip(env, dir);
    Clipboard clip;
    ASSERT_TRUE(clip.init());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(clip.read(), "");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    pid_t pid = 0;
    std::ifstream(dir / "pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // A write to it ends the same way; the read after it waits for that first.
    clip.write("lost");
    EXPECT_EQ(clip.read(), "");
}

TEST(Clipboard, WithoutAToolEveryCallDoesNothing) {
    const fs::path dir = toolDir("none", "exit 0\n");
    struct Case {
        const char* display;
        const char* wayland;
        const char* path;
    };
    const std::string emptyDir = (dir / "nothing").string();
    fs::create_directories(emptyDir);
    const Case kCases[] = {
        {nullptr, nullptr, dir.c_str()}, // a tool but no display
        {":0", nullptr, emptyDir.c_str()}, // a display but no tool
        {nullptr, "wayland-0", dir.c_str()}, // Wayland without its tools
    };
    for (const Case& tc : kCases) {
        Env env;
        env.set("PATH", tc.path);
        tc.display ? env.set("DISPLAY", tc.display) : env.unset("DISPLAY");
        tc.wayland ? env.set("WAYLAND_DISPLAY", tc.wayland) : env.unset("WAYLAND_DISPLAY");
        Clipboard clip;
        EXPECT_FALSE(clip.init());
        EXPECT_FALSE(clip.available());
        clip.write("x");
        EXPECT_EQ(clip.read(), "");
    }
}

TEST(ClipboardThreaded, TheWriterWokenByAWriteLetsGoOfItsLock) {
    const fs::path dir = toolDir("scope", "cat > /dev/null\n");
    Env env;
    useFakeXclip(env, dir);
    Clipboard clip;
    ASSERT_TRUE(clip.init());
    EXPECT_TRUE(testing::lockFreeDuringCollection(
        [&] { clip.write("x"); }, [&] { (void)clip.available(); }));
}

// Each write runs a tool that hangs to its deadline; a paste queued behind five of them gives
// up when its token is stopped, and runs no tool of its own.
TEST(ClipboardThreaded, APasteBehindAHangingToolCanBeBroken) {
    const fs::path dir = toolDir("break",
        "log=\"$(dirname \"$0\")/log\"\n"
        "case \"$*\" in\n"
        "  *-in*) echo in >> \"$log\"; exec sleep 60 ;;\n"
        "  *-out*) echo out >> \"$log\" ;;\n"
        "esac\n");
    Env env;
    useFakeXclip(env, dir);
    std::string runs;
    {
        Clipboard clip;
        ASSERT_TRUE(clip.init());
        for (int i = 0; i < 5; i++)
            clip.write("x");
        std::stop_source paste;
        std::string got = "unread";
        std::thread reader([&] { got = clip.read(paste.get_token()); });
        paste.request_stop();
        reader.join();
        EXPECT_EQ(got, "");
        std::stringstream log;
        log << std::ifstream(dir / "log").rdbuf();
        runs = log.str();
    }
    EXPECT_LT(std::count(runs.begin(), runs.end(), '\n'), 5) << runs;
    EXPECT_EQ(runs.find("out"), std::string::npos) << runs;
}

} // namespace
} // namespace orvek::tui
