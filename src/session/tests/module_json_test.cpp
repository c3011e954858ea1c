// Lenient reading of manifests, project requires and replacement files: member names in any
// case, the last of duplicate names, invalid UTF-8 as U+FFFD, unknown members ignored, and a
// member of the wrong type refusing the whole text.
#include "session/module_json.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Decodes JSON texts into manifests, require entries and replacement maps, and compares the
// outcome with an expected text. The manifest cases are a table of these records: each text goes
// through decodeModuleManifest and summary(), which flattens either the fields or the error into
// one string, so good and refused texts share one loop. Further tests cover broken syntax, the two
// other decoders, and a manifest rendered and read back.
struct ManifestCase {
    const char* label;
    std::string text;
    // The fields joined as name|version|orvek|files (";"-separated)|requires count, or the
    // error text.
    std::string want;
};

std::string summary(const Outcome<ModuleManifest>& m) {
    if (!m) return m.error()->text();
    const ModuleManifest& v = m.value();
    std::string files;
    // The separator goes in before each entry once something has been written, so a trailing empty
    // entry still shows: "a" and an empty text give "a;".
    for (const auto& f : v.files)
        files += (files.empty() ? "" : ";") + f;
    return v.name + "|" + v.version + "|" + v.orvek + "|" + files + "|"
        + std::to_string(v.requires_.size());
}

TEST(ModuleJson, ManifestsAreReadLeniently) {
    // In the invalid UTF-8 case the two stray bytes give two replacement characters, while \xc3
    // gives one and the "(" after it survives. A \x escape in C++ takes in every hex digit that
    // follows, so the character after one must not be a hex digit.
    const ManifestCase cases[] = {
        {"plain", R"({"name":"a","version":"1","orvek":"0.1","files":["x.ovk","y.ovk"]})",
            "a|1|0.1|x.ovk;y.ovk|0"},
        {"names in any case", R"({"NAME":"a","Version":"1","oRvEk":"o","FILES":["x"]})",
            "a|1|o|x|0"},
        {"exact duplicate keeps the last", R"({"name":"a","name":"b"})", "b||||0"},
        {"duplicate across cases keeps the last", R"({"name":"a","Name":"b"})", "b||||0"},
        {"the last in the text, not the first spelling", R"({"name":"a","NAME":"b","name":"c"})",
            "c||||0"},
        {"invalid UTF-8 becomes U+FFFD", "{\"name\":\"m\xff\xfeo\",\"files\":[\"\xc3(\"]}",
            "m\xEF\xBF\xBD\xEF\xBF\xBDo|||\xEF\xBF\xBD(|0"},
        {"unknown members are ignored", R"({"extra":{"deep":[1,{"x":null}]},"name":"a"})",
            "a||||0"},
        {"null members count as absent", R"({"name":null,"files":null,"requires":null})", "||||0"},
        {"a null file entry is an empty text", R"({"files":["a",null]})", "|||a;|0"},
        {"requires keep each entry", R"({"requires":[{"name":"x"},"s",3]})", "||||3"},
        {"a null text is no members", "null", "||||0"},
        {"white space is kept for the caller", R"({"name":" a "})", " a ||||0"},
        {"a number for a text", R"({"name":5})",
            "json: member \"name\" wants a string, got number"},
        {"an object for the files", R"({"files":{"a":1}})",
            "json: member \"files\" wants an array of strings, got object"},
        {"a number among the files", R"({"files":["a",2]})",
            "json: member \"files\" wants an array of strings, got number"},
        {"requires that is no array", R"({"requires":"x"})",
            "json: member \"requires\" wants an array, got string"},
        {"an array at the top", "[1]", "json: wants an object, got array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(decodeModuleManifest(c.text)), c.want) << c.label;
    }
}

TEST(ModuleJson, BrokenTextIsRefusedWithAPosition) {
    // A text cut short, one with something after its end, an unquoted name and no text at all:
    // each must report a byte position, even where there is no byte to point at.
    for (const char* text : {"{\"name\":", "{\"name\":\"a\"} x", "{name:1}", ""}) {
        auto m = decodeModuleManifest(text);
        ASSERT_FALSE(m) << text;
        EXPECT_TRUE(m.error()->text().starts_with("json: ")) << m.error()->text();
        EXPECT_NE(m.error()->text().find("(at byte "), std::string::npos) << m.error()->text();
    }
}

TEST(ModuleJson, RequireEntriesAreObjects) {
    // Member names match in any case here as well, as they do in a manifest.
    auto r = decodeModuleRequire(R"({"NAME":"m","version":"2","Prefix":"p"})");
    ASSERT_TRUE(r) << r.error()->text();
    EXPECT_EQ(r.value().name + "|" + r.value().version + "|" + r.value().prefix, "m|2|p");
    auto s = decodeModuleRequire(R"("m")");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error()->text(), "json: wants an object, got string");
}

TEST(ModuleJson, ReplacementsKeepNamesExactAndTheLastDuplicate) {
    auto r = decodeReplaces(R"({"a":"one","A":"two","b":null,"a":"three"})");
    ASSERT_TRUE(r) << r.error()->text();
    std::string got;
    for (const auto& [k, v] : r.value())
        got += k + "=" + v + ";";
    // Names differing only in case stay apart, unlike member names in a manifest. A repeated name
    // takes the place of its last appearance as well as its value, so "a" comes after "b"; a null
    // value becomes an empty text.
    EXPECT_EQ(got, "A=two;b=;a=three;");
    auto bad = decodeReplaces(R"({"a":["x"]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error()->text(), "json: member \"a\" wants a string, got array");
}

TEST(ModuleJson, RenderedManifestReadsBackTheSame) {
    ModuleManifest m;
    m.name = "a/b";
    // Quotes have to be escaped when rendered, or the text would not parse again.
    m.description = "with \"quotes\" and <tags>";
    m.orvek = "0.1";
    m.version = "1.0";
    m.files = {"x.ovk", "sub/y.ovk"};
    auto back = decodeModuleManifest(renderModuleManifest(m));
    ASSERT_TRUE(back) << back.error()->text();
    // summary() leaves the description out, so it is compared on its own.
    EXPECT_EQ(back.value().description, m.description);
    EXPECT_EQ(summary(back), "a/b|1.0|0.1|x.ovk;sub/y.ovk|0");
}

} // namespace
} // namespace orvek
