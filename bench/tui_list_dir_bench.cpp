// The Load page's browser over a folder of 10,000 files: the time from asking for the folder to
// both lists filled (reading, sorting, filtering and the list items). Its named peer is a plain
// readdir loop that only collects the names; the ratio to it is printed. Target: under 100 ms
// (bench/run.sh prints it).
#include "tui/browser.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvek::tui {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 10000;
constexpr int kRounds = 15;

// Half language files, half others, in no particular order of creation.
std::string makeFolder() {
    char tmpl[] = "/tmp/orvek-listbench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return {};
    const std::string dir = tmpl;
    for (int i = 0; i < kFiles; i++) {
        const int k = (i * 7919) % kFiles;
        std::ofstream(dir + "/file" + std::to_string(k) + (k % 2 == 0 ? ".ovk" : ".txt"));
    }
    std::filesystem::create_directory(dir + "/sub");
    return dir;
}

size_t readdirLoop(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (const dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    ::closedir(d);
    return names.size();
}

template <class F> double bestMs(F f) {
    double best = 1e9;
    for (int r = 0; r < kRounds; r++) {
        const Clock::time_point t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

int run() {
    const std::string dir = makeFolder();
    if (dir.empty()) return 1;
    std::shared_ptr<Browser> b = newBrowser(dir, "", "", "");
    size_t listed = 0;
    const double orvek = bestMs([&] {
        b->pathField().setText(dir);
        b->commitPathField();
        listed = static_cast<size_t>(b->files().itemCount());
    });
    size_t peerNames = 0;
    const double peer = bestMs([&] { peerNames = readdirLoop(dir); });
    std::filesystem::remove_all(dir);
    if (listed != kFiles / 2 || peerNames != kFiles + 3) {
        std::printf(
            "browser listing: FAIL (%zu files listed, %zu names read)\n", listed, peerNames);
        return 1;
    }
    std::printf("%-34s %10s %10s %12s\n", "browser listing", "orvek", "readdir", "orvek/peer");
    std::printf(
        "%-34s %10.3f %10.3f %12.2f\n", "10,000 files listed (ms)", orvek, peer, orvek / peer);
    return 0;
}

} // namespace
} // namespace orvek::tui

int main() {
    return orvek::tui::run();
}
