// Whole-file operations by path behind the class-only language type File: reading and
// writing a whole file, deleting, moving, copying into a directory, and the host record File.
// Nothing stays open between calls; failures come back as errors for the members to push or
// raise.
#pragma once

#include "collections/list.h"
#include "kernel/error.h"
#include "text/buffered_io.h"

#include <memory>
#include <string>

namespace orvek {

class Type;

// An open host file, the path it was opened with and an open flag. No operation of the
// system makes one: the language type's values are only null.
class File final : public Object {
public:
    File(std::unique_ptr<FdFile> f, std::string path);
    // Closes the file and clears the flag; without a file, the invalid-argument error.
    Error close();
    bool isOpen() const noexcept { return open_; }
    const std::string& path() const noexcept { return path_; }

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "File"; }

private:
    std::unique_ptr<FdFile> f_;
    std::string path_;
    bool open_;
};

Outcome<Ref<ByteList>> fileReadBytes(const std::string& path);
Outcome<std::string> fileReadText(const std::string& path);

// Makes the bytes the file's whole content. An existing regular file is replaced by a file
// written beside it and renamed over it, with its permission bits, so a failed write leaves
// the old content in place; "File.writeBytes: %w" on failure.
Error fileWriteBytes(const std::string& path, std::string_view bytes);

Error fileDelete(const std::string& path);
Error fileMove(const std::string& from, const std::string& to);
Error fileCopyToDir(const std::string& from, const std::string& dir);

// The last steps of a copy into target: the bytes, then the close of the target, whose
// failure counts like a failed byte copy: the target is removed and the error reported.
Error copyBytesAndClose(ByteSource& src, ByteSink& dst, const std::string& target);

// The name of a base and an extension, the extension's one leading dot optional. A name
// longer than a String may be is refused naming File.makeName before it is made.
std::string makeFileName(std::string_view base, std::string_view ext);

} // namespace orvek
