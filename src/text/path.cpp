// The lexical path rules and the class-only language type Path, whose members apply them to
// strings; only abs consults the process's working directory.
#include "text/path.h"

#include "collections/list_makers.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "text/dir.h"
#include "text/restriction_bits.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

// Reduces paths to one plain spelling by their text alone and builds the other path rules on that.
// Joining, splitting and finding a parent all go through pathClean, while pathLastElement and
// pathBaseExt work on the path as given. The Path members at the end pop their strings from the
// run's data stack, call these functions and push the result. Members that join text have its
// length checked before the string is built.
std::string pathClean(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    // Used as a stack of views into p: for "a/b/../c" it takes a and b, drops b at the "..", then
    // takes c, which gives "a/c".
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        // The last element ends at p.size(), which puts i one past the end and stops the loop.
        if (j == std::string_view::npos) j = p.size();
        const std::string_view elem = p.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem != "..") {
            out.push_back(elem);
        } else if (!out.empty() && out.back() != "..") {
            // A ".." kept earlier is not a folder that can be cancelled, which is why "../.."
            // stays whole instead of shrinking to nothing.
            out.pop_back();
        } else if (!rooted) {
            // Only a relative path keeps the ".." elements that climb above its start.
            out.push_back(elem);
        }
    }
    std::string r = rooted ? "/" : "";
    for (size_t k = 0; k < out.size(); k++) {
        // The root already supplies the first "/", so a separator goes only between elements.
        if (k > 0) r += '/';
        r += out[k];
    }
    // "a/.." cancels to nothing and becomes ".", while "/.." still has its root and gives "/".
    return r.empty() ? "." : r;
}

std::string pathJoin(std::initializer_list<std::string_view> elems) {
    std::string joined;
    bool any = false;
    for (std::string_view e : elems) {
        // Skipping empty elements also keeps a relative path relative: "" and "a" give "a", not
        // "/a".
        if (e.empty()) continue;
        if (any) joined += '/';
        joined += e;
        any = true;
    }
    // Without the flag, all-empty input would come back from pathClean as ".".
    return any ? pathClean(joined) : std::string();
}

std::string pathLastElement(std::string_view p) {
    if (p.empty()) return ".";
    // Only trailing slashes go, without cleaning, so "a/.." gives "..".
    while (!p.empty() && p.back() == '/')
        p.remove_suffix(1);
    if (p.empty()) return "/";
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathDir(std::string_view p) {
    const size_t slash = p.rfind('/');
    // The slash is kept in the cut so that "/a" gives "/" and not an empty text, which would
    // become ".". With a trailing slash the whole path counts as the folder: "a/b/" gives "a/b".
    return pathClean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

std::string parentDir(std::string_view p) {
    // Cleaning first drops a trailing slash, so "a/b/" gives "a" here, unlike in pathDir.
    return pathDir(pathClean(p));
}

bool isFSRoot(std::string_view p) {
    const std::string cleaned = pathClean(p);
    return parentDir(cleaned) == cleaned;
}

std::string joinUnder(std::string_view folder, std::string_view name) {
    std::string joined = pathClean(folder);
    joined += '/';
    joined += name;
    // The folder "/" with the name "a" makes "//a", which this second cleaning turns into "/a".
    return pathClean(joined);
}

BaseExt pathBaseExt(std::string_view p) {
    std::string base = pathLastElement(p);
    // Without this case ".." would be split at its second dot into "." and an empty extension.
    if (base == "." || base == ".." || base == "/") return {std::move(base), {}};
    const size_t dot = base.rfind('.');
    // A leading dot belongs to the name, so ".profile" has no extension, while "a.tar.gz" splits
    // into "a.tar" and "gz".
    if (dot == std::string::npos || dot == 0) return {std::move(base), {}};
    return {base.substr(0, dot), base.substr(dot + 1)};
}

std::vector<std::string> pathSplit(std::string_view p) {
    std::vector<std::string> out;
    if (p.empty()) return out;
    const std::string cleaned = pathClean(p);
    // rest is a view into cleaned, which therefore has to live until the loop ends; out gets
    // copies.
    std::string_view rest = cleaned;
    if (rest.front() == '/') {
        out.emplace_back("/");
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest == ".") {
        if (out.empty()) out.emplace_back(".");
        return out;
    }
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        const std::string_view elem = rest.substr(i, j - i);
        if (!elem.empty() && elem != ".") out.emplace_back(elem);
        i = j + 1;
    }
    return out;
}

namespace {

enum PathOp : int32_t { kClean, kBasename, kDirname, kExtname, kAbs };

// The joined text is asked for before it is made; cleaning it makes it no longer.
std::string pathAbs(const std::string& p) {
    if (!p.empty() && p.front() == '/') return pathClean(p);
    auto cwd = workingDirectory();
    if (!cwd) raisef("Path.abs: %w", cwd.error());
    checkTextLength(uint64_t {cwd.value().size()} + 1 + p.size(), "Path.abs");
    // pathJoin skips an empty p, so the result is then the working directory itself.
    return pathJoin({cwd.value(), p});
}

// The members that take one path and give one path back.
void pathOneToOne(RunFrame& f, const TypeObjPair&, int32_t op) {
    ValueStack& ds = f.rp->dataStack;
    const std::string p = popString(ds);
    std::string r;
    switch (op) {
    case kClean:
        r = pathClean(p);
        break;
    case kBasename:
        // The extension is left off: "a/b.txt" gives "b".
        r = pathBaseExt(p).base;
        break;
    case kDirname:
        r = pathDir(p);
        break;
    case kExtname: {
        const std::string ext = pathBaseExt(p).ext;
        // The dot that pathBaseExt removed is put back, giving ".txt"; a name without an extension
        // gives "" and no lone dot.
        r = ext.empty() ? ext : "." + ext;
        break;
    }
    default:
        r = pathAbs(p);
        break;
    }
    ds.push(Value::ofStr(r));
}

void pathJoinMember(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    // The second argument lies on top of the stack, so it is popped first.
    const std::string b = popString(ds);
    const std::string a = popString(ds);
    // The joined text is asked for before it is made; cleaning it makes it no longer.
    checkTextLength(uint64_t {a.size()} + (a.empty() || b.empty() ? 0 : 1) + b.size(), "Path.join");
    ds.push(Value::ofStr(pathJoin({a, b})));
}

void pathSplitMember(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    std::vector<Value> items;
    // pathSplit returns strings of its own, so the popped text need not outlive the call.
    for (const std::string& e : pathSplit(popString(ds)))
        items.push_back(Value::ofStr(e));
    ds.push(Value::of(initNewStringList(std::move(items))));
}

// Only abs carries a restriction bit, because it may ask for the working directory.
constexpr MemberRow kPathMembers[] = {
    classMethodRow("join", pathJoinMember),
    classMethodRow("split", pathSplitMember),
    classMethodRow("clean", pathOneToOne, kClean),
    classMethodRow("abs", pathOneToOne, kAbs, kFileSystemRead),
    classMethodRow("basename", pathOneToOne, kBasename),
    classMethodRow("dirname", pathOneToOne, kDirname),
    classMethodRow("extname", pathOneToOne, kExtname),
};

} // namespace

Ref<Type> createPathType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kPathMembers);
}

} // namespace orvek
