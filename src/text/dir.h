// The directory side of the host file system: the Dir record and its language type, the
// existence test that File shares, the working directory, and making a directory with its
// parents.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"

#include <string>

namespace orvek {

class Type;

// A directory named by its path, kept exactly as given; making one checks nothing.
class Dir final : public Object {
public:
    explicit Dir(std::string p)
        : path(std::move(p)) { }
    const std::string path;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "Dir"; }
};

// Whether anything answers to the path, symbolic links followed: false only when the system
// says it does not exist; any other failure raises "File.fileExists?: stat %q: %w".
bool filePathExists(const std::string& path);

// The absolute path of the process's working directory.
Outcome<std::string> workingDirectory();

// Makes the directory and every missing parent (0755 less the creation mask); an existing
// directory is success.
Error dirMkdirAll(const std::string& path);

} // namespace orvek
