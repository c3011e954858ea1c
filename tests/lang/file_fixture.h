// Test-only help for the file-system language tests: Fixture makes what the language itself
// cannot (symbolic links, sparse files and a lowered bound of lengths), and TempWorkDir runs a
// case inside a fresh directory under /tmp that is removed afterwards.
#pragma once

#include "kernel/item_bound.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/builtin_creators.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace orvek::lang {

// ( target name -- ): a symbolic link named name that points at target, which need not exist.
inline void fixtureSymlink(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string name = popString(f.rp->dataStack);
    const std::string target = popString(f.rp->dataStack);
    if (::symlink(target.c_str(), name.c_str()) != 0)
        raisef("Fixture.symlink: %s", std::strerror(errno));
}

// ( path mib -- ): a file of that many MiB with no data written, so it takes no space.
inline void fixtureSparse(RunFrame& f, const TypeObjPair&, int32_t) {
    const int64_t mib = popInt(f.rp->dataStack);
    const std::string path = popString(f.rp->dataStack);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) raisef("Fixture.sparse: %s", std::strerror(errno));
    const int rc = ::ftruncate(fd, static_cast<off_t>(mib << 20));
    ::close(fd);
    if (rc != 0) raisef("Fixture.sparse: %s", std::strerror(errno));
}

// ( n -- ): lowers the bound of a length for the rest of the case (the runner puts it back),
// so that a case reaches it with n items instead of two thousand million.
inline void fixtureItemBound(RunFrame& f, const TypeObjPair&, int32_t) {
    setItemBoundForTests(popInt(f.rp->dataStack));
}

inline constexpr MemberRow kFixtureMembers[] = {
    classMethodRow("symlink", fixtureSymlink),
    classMethodRow("sparse", fixtureSparse),
    classMethodRow("itemBound", fixtureItemBound),
};

// Files Fixture in the registrar and resolves it.
inline Type* registerFixtureType(TypeRegistrar& tr) {
    auto t = makeRef<Type>("Fixture", &zeroNull, makeNoneOnlyCheckCoerce("Fixture"));
    t->setRegistrar(&tr);
    registerMembers(*t, kFixtureMembers);
    tr.registerCurrentType(t);
    tr.resolveRegistrations();
    return t.get();
}

// Makes a fresh directory under /tmp the working directory for the life of the scope, then
// restores the previous one and removes the directory with everything in it.
class TempWorkDir {
public:
    TempWorkDir() {
        char tmpl[] = "/tmp/orvek-lang-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~TempWorkDir() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    bool ok() const { return !dir_.empty(); }

private:
    std::filesystem::path dir_;
    std::filesystem::path saved_;
};

} // namespace orvek::lang
