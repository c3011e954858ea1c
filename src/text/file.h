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
#include <sys/stat.h>
#include <vector>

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

// Makes the bytes the file's whole content, written as FileReplacement writes them;
// "File.writeBytes: %w" on failure.
Error fileWriteBytes(const std::string& path, std::string_view bytes);

// A file written whole or not at all, a block at a time, so that a write that fails leaves the
// old file as it was. The new bytes go into a file of their own first. An existing plain file of
// this user (of any, for the superuser) with one name is replaced by that file, made beside it
// (links followed to the file they name; its owner and mode kept), which takes its place once
// every byte is written and closed. Files with several names, files of other users, and files
// whose directory takes no new file or refuses the rename (permission denied, a name too long, a
// sticky directory) are written in place: the new bytes, whole beside the file or else in the
// temporary folder, are copied over it only then, its old bytes kept aside first and put back if
// that copy fails. The writes in place of one file (any of its names) take turns within the
// process, and an exit lets the one under way go on to its end or put the old bytes back.
// Devices and pipes are written as they are. A new file is created (0666 less the umask) and
// removed again if the write fails or the process ends first.
class FileReplacement {
public:
    // Opens the way to the path; a failure is the error, naming the path.
    explicit FileReplacement(std::string path);
    // Removes what was written unless committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Buffers the bytes and writes them in blocks of kBlockBytes, a longer run at once; false
    // once opening or a write has failed.
    bool write(const void* data, size_t n) noexcept;
    // The first failure, naming the path; null while none.
    const Error& error() const noexcept { return error_; }
    // Writes what is buffered, closes the file and puts it in the path's place; a failure names
    // the path and its cause, what was written is removed, and an old file keeps its bytes.
    Error commit();

    static constexpr size_t kBlockBytes = size_t {64} << 10;

private:
    bool openBeside(const struct stat& old);
    void openInPlace();
    bool openNew();
    void openAsItIs();
    int openStaging(bool orTemporaryFolder);
    std::string stagingName() const;
    bool flush() noexcept;
    Error copyInPlace();
    Error cancelled() const;
    void discard() noexcept;

    const std::string path_;
    // Where the bytes go as they are written: the new file (beside the target or in the
    // temporary folder), or the path's own file when it is new or no plain file.
    std::unique_ptr<FdFile> file_;
    int fd_ = -1;
    // The new file, and the target it replaces (the path's own file, links followed); both
    // empty when the path is written as it is.
    std::string temp_, target_;
    // The pattern of the new file's name, for the copy of the old bytes made beside it, and
    // whether it lies beside the target (or else in the temporary folder).
    std::string tempPattern_;
    bool stagedBeside_ = true;
    // The path's own file, open to be written in place; whether it could be opened for reading
    // too, which a copy of its old bytes needs.
    std::unique_ptr<FdFile> inPlace_;
    int inPlaceFd_ = -1;
    bool oldReadable_ = false;
    // The bytes written to the new file so far.
    uint64_t size_ = 0;
    // A file this record created in place, removed when the write fails.
    bool created_ = false;
    bool committed_ = false;
    std::vector<char> buf_;
    Error error_;
};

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
