#include "kernel/lazy_objects.h"

#include "kernel/error.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvek {

namespace {

std::mutex loadLock;
// The message of the fault that the current thread's failed call raises.
thread_local std::string failure;

[[noreturn]] void raiseLoadFailure() {
    raise(std::move(failure));
}

void* loaded(const char* soname) {
    static std::unordered_map<std::string_view, void*> handles;
    if (auto at = handles.find(soname); at != handles.end()) return at->second;
    // Global, as the object was when the program was linked against it; it stays loaded until
    // the process ends. One that failed is tried again on the next call.
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_GLOBAL);
    if (handle) handles.emplace(soname, handle);
    return handle;
}

} // namespace

void* resolveLazy(const LazyObjects& objects, size_t index) noexcept {
    const unsigned char owner = objects.owners[index];
    const char* soname = objects.sonames[owner];
    const char* symbol = objects.symbols[index];
    try {
        std::string why;
        {
            std::lock_guard hold(loadLock);
            dlerror();
            if (void* handle = loaded(soname)) {
                if (void* fn = dlsym(handle, symbol)) {
                    __atomic_store_n(&objects.slots[index], fn, __ATOMIC_RELEASE);
                    return fn;
                }
            }
            const char* reason = dlerror();
            why = reason ? reason : "no reason given";
        }
        failure = format("the %s library cannot use the shared object %s: %s",
            objects.libraries[owner], soname, why);
    } catch (...) {
        // Out of memory: the fault still comes, without its text.
        failure.clear();
    }
    return reinterpret_cast<void*>(&raiseLoadFailure);
}

} // namespace orvek
