// The lexical parent, root and join-under rules that the file browser walks folders with.
#include "text/path.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(PathUnder, ParentRootAndJoinUnder) {
    struct Case {
        const char* path;
        const char* parent;
        bool root;
    } cases[] = {
        {"/", "/", true},
        {"//", "/", true},
        {"/..", "/", true},
        {"/a", "/", false},
        {"/a/b/", "/a", false},
        {"/a/./b//c/..", "/a", false},
        {"a", ".", false},
        {".", ".", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parentDir(c.path), c.parent) << c.path;
        EXPECT_EQ(isFSRoot(c.path), c.root) << c.path;
    }
    struct Join {
        const char* folder;
        const char* name;
        const char* want;
    } joins[] = {
        {"/", "lib", "/lib"},
        {"/a/", "b", "/a/b"},
        {"/a", "", "/a"},
        {"/a", "..", "/"},
        {"/", "..", "/"},
        // A rooted name stays under the folder.
        {"/a", "/etc", "/a/etc"},
        {"/a/b/../", "c/./d/", "/a/c/d"},
        {"/a", "x[red]y\\", "/a/x[red]y\\"},
    };
    for (const Join& j : joins)
        EXPECT_EQ(joinUnder(j.folder, j.name), j.want) << j.folder << " + " << j.name;
}

} // namespace
} // namespace orvek
