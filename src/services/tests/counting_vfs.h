// SQLite's default file system layer with its sleeps and clock reads counted: a statement waiting
// for another connection's lock sleeps there between its tries, as does one waiting for the task
// that holds a private database's connection, and a statement reads the clock for its first
// 'now', so a case can wait until one waits or runs.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace orvek::services {

class CountingVfs {
public:
    // Made the default, for the connections opened from now on and for sqlite3_sleep.
    static void install() {
        static sqlite3_vfs vfs = [] {
            base_ = sqlite3_vfs_find(nullptr);
            sqlite3_vfs v = *base_;
            v.zName = "sleep-counting";
            v.xSleep = [](sqlite3_vfs*, int micros) {
                sleeps_++;
                return base_->xSleep(base_, micros);
            };
            v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* now) {
                clockReads_++;
                return base_->xCurrentTimeInt64(base_, now);
            };
            return v;
        }();
        sqlite3_vfs_register(&vfs, 1);
    }
    static int sleeps() { return sleeps_; }
    static int clockReads() { return clockReads_; }

private:
    static inline sqlite3_vfs* base_ = nullptr;
    static inline std::atomic<int> sleeps_ = 0;
    static inline std::atomic<int> clockReads_ = 0;
};

} // namespace orvek::services
