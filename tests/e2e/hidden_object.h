// A shared object hidden from the program's loader: an empty file of its name in a directory of
// its own that the loader's search path names first, so that loading the object fails as it
// does on a system without it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace orvek::e2e {

class HiddenObject {
public:
    explicit HiddenObject(const std::string& soname) {
        char name[] = "/tmp/orvek-hidden-XXXXXX";
        if (mkdtemp(name)) dir_ = name;
        std::ofstream(dir_ + "/" + soname);
    }
    ~HiddenObject() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    HiddenObject(const HiddenObject&) = delete;
    HiddenObject& operator=(const HiddenObject&) = delete;

    const std::string& dir() const { return dir_; }
    // The variable to start the program with. Under the emulator it is handed to the program
    // through the emulator, whose own loading must not meet the empty file.
    std::pair<std::string, std::string> variable() const {
#ifdef ORVEK_EMULATOR
        return {"QEMU_SET_ENV", "LD_LIBRARY_PATH=" + dir_};
#else
        return {"LD_LIBRARY_PATH", dir_};
#endif
    }

private:
    std::string dir_;
};

} // namespace orvek::e2e
