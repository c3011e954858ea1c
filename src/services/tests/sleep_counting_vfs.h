// SQLite's default file system layer with its sleeps counted: a statement waiting for another
// connection's lock sleeps there between its tries, as does one waiting for the task that holds
// a private database's connection, so a case can wait until one does.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace orvek::services {

class SleepCountingVfs {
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
            return v;
        }();
        sqlite3_vfs_register(&vfs, 1);
    }
    static int sleeps() { return sleeps_; }

private:
    static inline sqlite3_vfs* base_ = nullptr;
    static inline std::atomic<int> sleeps_ = 0;
};

} // namespace orvek::services
