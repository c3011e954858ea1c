// Resolving a stub of a shared object loaded on first use: the function itself with the slot
// pointed at it, or, for an object that cannot be loaded or lacks the function, a stand-in that
// raises a fault naming the library and the object while the slot keeps its way into the loader.
#include "kernel/error.h"
#include "kernel/lazy_objects.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace orvek {
namespace {

TEST(LazyObjects, ResolvesTheFunctionOrRaisesAFaultNamingTheLibrary) {
    const char* const sonames[] = {"libm.so.6", "liborvek-absent.so.0"};
    const char* const libraries[] = {"maths", "absent"};
    const char* const symbols[] = {"cos", "orvek_absent_function", "absent_open"};
    const unsigned char owners[] = {0, 0, 1};
    int thunk = 0;
    void* slots[] = {&thunk, &thunk, &thunk};
    const LazyObjects objects {sonames, libraries, 2, symbols, owners, slots, 3};

    void* cosine = resolveLazy(objects, 0);
    void* handle = dlopen("libm.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(cosine, dlsym(handle, "cos"));
    EXPECT_EQ(slots[0], cosine);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(cosine)(0.0), 1.0);

    struct Case {
        size_t index;
        const char* message;
    };
    for (const Case& c : {Case {1, "the maths library cannot use the shared object libm.so.6: "},
             Case {2,
                 "the absent library cannot use the shared object "
                 "liborvek-absent.so.0: "}}) {
        SCOPED_TRACE(symbols[c.index]);
        void* stand_in = resolveLazy(objects, c.index);
        EXPECT_EQ(slots[c.index], &thunk);
        try {
            reinterpret_cast<void (*)()>(stand_in)();
            ADD_FAILURE() << "no fault";
        } catch (const Fault& f) {
            EXPECT_TRUE(f.message().starts_with(c.message)) << f.message();
            EXPECT_GT(f.message().size(), std::string(c.message).size()) << "no reason given";
        }
    }
}

} // namespace
} // namespace orvek
