// What the escape-route tests share: sessions opened through the embedding interface, a file
// path that a refused route must leave unwritten, and the host byte streams of the session tests.
#pragma once

#include "session/tests/embedding_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvek::security_test {

using embed_test::errText;
using embed_test::StringSink;

// A persistent local session with the mask.
inline ApiSession openSession(uint32_t mask) {
    return embed_test::openSession({SessionKind::Local, true, mask});
}

// A path under the temporary directory that nothing has written yet; removed at the end, with
// what is below it when the test made a directory there.
class TempFile {
public:
    TempFile() {
        static int counter = 0;
        path = (std::filesystem::temp_directory_path()
            / ("orvek-escape-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
                   .string();
        std::filesystem::remove_all(path);
    }
    ~TempFile() { std::filesystem::remove_all(path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool exists() const { return std::filesystem::exists(path); }
    std::string path;
};

// Writes the text as the whole file.
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace orvek::security_test
