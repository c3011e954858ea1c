// Source text run in a fresh session that every restriction bit refuses to touch files, the
// network, threads or programs. A run still going after kRunBound is broken from a watchdog
// thread, so an endless loop ends as a broken run instead of a finding.
#include "kernel/security.h"
#include "session/embedding.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr auto kRunBound = std::chrono::milliseconds(500);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek;
    auto opened = newApiSession({SessionKind::Local, false, srBits(SR::Mask)});
    if (!opened.ok()) return 0;
    ApiSession session = std::move(opened).value();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // A break asked for before the run has started is not kept, so the watchdog asks again
    // for as long as the run lasts.
    std::thread watchdog([&] {
        std::unique_lock lock(mu);
        while (!cv.wait_for(lock, kRunBound, [&] { return done; }))
            session.breakRun();
    });
    (void)session.runScriptWithOutput(std::string(reinterpret_cast<const char*>(data), size));
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    (void)session.close();
    return 0;
}
