// Giving back the references of many values at once: every object ends with exactly the
// references held elsewhere, and one that had none left is deleted once.
#include "kernel/value.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvek {
namespace {

// Counts its deletions in a slot of the test.
class Probe final : public Object {
public:
    explicit Probe(int* deletions)
        : deletions_(deletions) { }
    ~Probe() override { ++*deletions_; }
    std::string hostTypeName() const override { return "Probe"; }

private:
    int* deletions_;
};

// Each letter of a pattern is a value of one object: a lower-case object is held by the values
// only, an upper-case one also from outside, and '!' is an immortal one; '.' is an Int.
TEST(ReleaseAll, EachObjectKeepsItsOutsideReferencesOnly) {
    const std::string many = [] {
        std::string s;
        for (int round = 0; round < 3; round++)
            for (char c = 'a'; c <= 'z'; c++)
                s += c;
        return s;
    }();
    const std::string cases[] = {
        "",
        "...",
        "a",
        "aaaa",
        "abab.abba",
        "AaA.a",
        "aBcDaBcD",
        "!a!a!",
        many,
        many + "ABC" + many,
    };
    for (const std::string& pattern : cases) {
        SCOPED_TRACE(pattern);
        std::map<char, int> deletions;
        std::map<char, Object*> objects;
        std::set<char> heldOutside;
        std::vector<Value> outside;
        std::vector<Value> values;
        for (char c : pattern) {
            if (c == '.') {
                values.push_back(Value::ofInt(7));
                continue;
            }
            const char key = static_cast<char>(std::tolower(c));
            if (!objects.count(key)) {
                Object* o = new Probe(&deletions[key]);
                objects[key] = o;
                if (c == '!') o->makeImmortal();
            }
            if (std::isupper(c) && !heldOutside.count(key)) {
                heldOutside.insert(key);
                outside.push_back(Value::ofObject(objects[key]));
            }
            values.push_back(Value::ofObject(objects[key]));
        }
        Value::releaseAll(values.data(), values.size());
        for (const Value& v : values)
            EXPECT_TRUE(v.isNull() || v.isInt());
        for (auto& [key, o] : objects) {
            const bool held = key == '!'
                || pattern.find(static_cast<char>(std::toupper(key))) != std::string::npos;
            EXPECT_EQ(deletions[key], held ? 0 : 1) << key;
            if (held && key != '!') {
                EXPECT_EQ(o->refCount(), 1) << key;
            }
        }
        outside.clear();
        for (auto& [key, o] : objects) {
            if (key == '!') delete o;
        }
    }
}

} // namespace
} // namespace orvek
