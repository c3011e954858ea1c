// A picture file written whole or not at all: the bytes go into a new file beside the one named,
// which takes its place only once every byte is written and closed, so a save that fails, in
// its encoder or in a write, leaves an existing file as it was (the policy of File.writeBytes,
// for a file that is written a block at a time).
#pragma once

#include "graphics/image_codecs.h"
#include "kernel/error.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvek::graphics {

class FileReplacement final : public PictureOutput {
public:
    // Opens the way to the path: for an existing regular file that File.writeBytes would replace,
    // a new file beside it (links followed to the file they name; its owner and mode kept);
    // else, or where the directory takes no new file, the file itself. A regular file written
    // in place is emptied only once the first block is written, a new one removed if the save
    // fails; a FIFO or device is written as it is. Faults as opening the path would.
    explicit FileReplacement(std::string path);
    // Removes what was written unless committed.
    ~FileReplacement() override;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Buffers the bytes and writes them in blocks of a fixed size.
    bool write(const void* data, size_t n) noexcept override;
    // The first failed write's error, naming the path; null while none failed.
    const Error& error() const noexcept { return error_; }
    // Writes what is buffered, closes the file and puts it in the path's place; a failure
    // faults naming the path, and what was written is removed.
    void commit();

    static constexpr size_t kBlockBytes = size_t {64} << 10;

private:
    bool openBeside(const struct stat& old);
    void openInPlace(bool exists, bool regular);
    bool flush() noexcept;
    bool put(const void* data, size_t n) noexcept;
    void discard() noexcept;

    const std::string path_;
    std::unique_ptr<FdFile> file_;
    int fd_ = -1;
    // The new file beside the target, and the target it replaces (the path's own file, links
    // followed); the first empty when the path is written in place.
    std::string temp_, target_;
    // A file this record created in place, removed when the save fails.
    bool created_ = false;
    // An existing file written in place is emptied before its first block.
    bool truncatePending_ = false;
    bool committed_ = false;
    std::vector<char> buf_;
    Error error_;
};

} // namespace orvek::graphics
