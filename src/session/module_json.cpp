// Lenient reading of module, project and replacement files. The library's own tree builder
// keeps the first place of a member given twice; ours moves it to the place of its last
// occurrence, so that "last one wins" holds across letter cases as well when a member is
// looked up without regard to case.
#include "session/module_json.h"

#include "text/string_words.h"
#include "types/json_wire.h"

#include <nlohmann/json.hpp>

namespace orvek {

namespace {

using Json = nlohmann::ordered_json;

// Builds the tree from the parser's events. Scalars go through put, which places them and is done;
// objects and arrays go through open, which also makes them the container that later values land
// in, until close. Each handler's result tells the parser whether to go on.
class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    // JSON text has no binary values, so such an event stops the parse.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Comes before the member's value, inside the innermost open object. Erasing the earlier
    // member makes place append the new one at the end: {"a":1,"b":2,"a":3} becomes b, a with a =
    // 3. Assigning in place would leave a first, and memberNoCase could then pick an older
    // spelling of the name.
    bool key(string_t& k) override {
        Json& obj = *open_.back();
        if (obj.contains(k)) obj.erase(k);
        key_ = std::move(k);
        return true;
    }

    bool parse_error(
        std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
        // The library's text names its own exception class first; keep what follows it.
        std::string what = ex.what();
        // The exception text starts with a bracketed class name and number; without that mark the
        // text stays whole.
        const size_t cut = what.find("] ");
        if (cut != std::string::npos) what.erase(0, cut + 2);
        error = format("json: %s (at byte %d)", what, static_cast<int64_t>(pos));
        return false;
    }

private:
    // The containers still open, outermost first. The pointers lead into root and stay valid
    // because a parent gets no new child while one of its children is open, so its storage does
    // not move under them.
    std::vector<Json*> open_;
    std::string key_;

    // Puts the value where the parse stands: as the root when nothing is open, at the end of an
    // array, or under the key read last. Returns its address in the tree, which open needs.
    Json* place(Json v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // key has removed any member of this name, so the lookup appends a fresh one.
        Json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    // The pushed address is that of the value inside the tree, not of the argument, which is gone
    // after the call.
    bool open(Json v) {
        open_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
};

// Invalid bytes are replaced first because the parser refuses strings that are not UTF-8. The byte
// position in an error therefore counts in the cleaned text, where a replaced byte takes three.
Outcome<Json> parseLenient(std::string_view text) {
    const std::string clean = replaceInvalidUtf8(text);
    TreeBuilder b;
    if (!Json::sax_parse(clean, &b)) {
        return makeError(b.error.empty() ? std::string("json: unreadable text") : b.error);
    }
    return std::move(b.root);
}

// Used on both sides of a comparison, so that "Name" and "NAME" meet.
std::string foldCase(std::string_view s) {
    return mapSimpleCase(s, false);
}

// The member whose name matches without regard to case; of several, the one given last.
const Json* memberNoCase(const Json& obj, std::string_view name) {
    const Json* found = nullptr;
    const std::string want = foldCase(name);
    // Runs to the end on purpose, as a later match replaces an earlier one: with
    // {"Name":"x","name":"y"} the result is y. The pointer leads into obj and is good only as long
    // as obj is.
    for (const auto& [k, v] : obj.items()) {
        if (foldCase(k) == want) found = &v;
    }
    return found;
}

const char* jsonKind(const Json& v) {
    return v.is_object() ? "object"
        : v.is_array()   ? "array"
        : v.is_string()  ? "string"
        : v.is_boolean() ? "boolean"
        : v.is_number()  ? "number"
                         : "null";
}

Error wrongKind(std::string_view member, const Json& v, std::string_view want) {
    return errorf("json: member %q wants %s, got %s", member, want, jsonKind(v));
}

// Leaves out as it was when the member is absent or null, so a manifest's field stays empty. A
// number is not turned into text: "version": 3 fails with "wants a string, got number".
Error readText(const Json& obj, std::string_view member, std::string& out) {
    const Json* v = memberNoCase(obj, member);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_string()) return wrongKind(member, *v, "a string");
    out = v->get<std::string>();
    return nullptr;
}

Error readTextList(const Json& obj, std::string_view member, std::vector<std::string>& out) {
    const Json* v = memberNoCase(obj, member);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) return wrongKind(member, *v, "an array of strings");
    for (const Json& item : *v) {
        // The error names the kind of the offending item, not of the list. A null item passes as
        // an empty text, which vetLeafModuleManifest later refuses as an empty path.
        if (!item.is_null() && !item.is_string())
            return wrongKind(member, item, "an array of strings");
        out.push_back(item.is_null() ? std::string() : item.get<std::string>());
    }
    return nullptr;
}

// Keeps every entry, whatever its kind, as compact JSON text. renderModuleManifest relies on this
// when it writes the entries back unquoted.
Error readAnyList(const Json& obj, std::string_view member, std::vector<std::string>& out) {
    const Json* v = memberNoCase(obj, member);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) return wrongKind(member, *v, "an array");
    for (const Json& item : *v)
        out.push_back(item.dump());
    return nullptr;
}

// The text's top level must be an object; null reads as an object with no members.
Outcome<Json> parseObject(std::string_view text) {
    Outcome<Json> parsed = parseLenient(text);
    if (!parsed) return parsed.error();
    Json obj = std::move(parsed).value();
    if (obj.is_null()) return Json::object();
    if (!obj.is_object()) return errorf("json: wants an object, got %s", jsonKind(obj));
    return obj;
}

} // namespace

// Valid sequences are copied byte for byte; a negative rune marks a bad one, and the loop moves on
// by the length the decoder reports.
std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        int32_t rune;
        const int n = decodeUtf8(text, i, rune);
        if (rune < 0) {
            appendUtf8(out, 0xFFFD);
        } else {
            out.append(text.substr(i, static_cast<size_t>(n)));
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

// The first member of the wrong kind ends the reading, and the half-filled manifest is dropped
// with it.
Outcome<ModuleManifest> decodeModuleManifest(std::string_view text) {
    Outcome<Json> obj = parseObject(text);
    if (!obj) return obj.error();
    const Json& o = obj.value();
    ModuleManifest m;
    if (Error e = readText(o, "name", m.name)) return e;
    if (Error e = readText(o, "description", m.description)) return e;
    if (Error e = readText(o, "orvek", m.orvek)) return e;
    if (Error e = readText(o, "version", m.version)) return e;
    if (Error e = readAnyList(o, "requires", m.requires_)) return e;
    if (Error e = readTextList(o, "files", m.files)) return e;
    return m;
}

// Takes one entry of requires_ as readAnyList stored it. An entry "null" reads as an object
// without members and so gives three empty fields rather than an error.
Outcome<ModuleRequire> decodeModuleRequire(std::string_view text) {
    Outcome<Json> obj = parseObject(text);
    if (!obj) return obj.error();
    const Json& o = obj.value();
    ModuleRequire r;
    if (Error e = readText(o, "name", r.name)) return e;
    if (Error e = readText(o, "version", r.version)) return e;
    if (Error e = readText(o, "prefix", r.prefix)) return e;
    return r;
}

// Names are compared exactly here, unlike manifest members: "Foo" and "foo" stay two entries.
Outcome<std::vector<std::pair<std::string, std::string>>> decodeReplaces(std::string_view text) {
    Outcome<Json> obj = parseObject(text);
    if (!obj) return obj.error();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : obj.value().items()) {
        if (!v.is_null() && !v.is_string()) return wrongKind(k, v, "a string");
        out.emplace_back(k, v.is_null() ? std::string() : v.get<std::string>());
    }
    return out;
}

// The text helper ends each member with a comma, which is right only because "requires" and
// "files" always follow, even when empty.
std::string renderModuleManifest(const ModuleManifest& m) {
    std::string out = "{";
    auto text = [&](std::string_view name, std::string_view value) {
        out += format("\"%s\":", name);
        appendJsonWireString(out, value);
        out += ",";
    };
    text("name", m.name);
    text("description", m.description);
    text("orvek", m.orvek);
    text("version", m.version);
    out += "\"requires\":[";
    // These entries are JSON already; quoting them would turn objects into strings.
    for (size_t i = 0; i < m.requires_.size(); i++)
        out += (i ? "," : "") + m.requires_[i];
    out += "],\"files\":[";
    for (size_t i = 0; i < m.files.size(); i++) {
        if (i) out += ",";
        appendJsonWireString(out, m.files[i]);
    }
    out += "]}";
    return out;
}

} // namespace orvek
