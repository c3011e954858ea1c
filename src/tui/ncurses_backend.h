// The backend of a real terminal. ncursesw writes the frames out (it places characters by the
// C library's widths, as the layer counts them); the layer reads and decodes the input itself,
// sends the mouse, paste and modified-key modes itself, and takes size changes from a signal
// descriptor. While it runs, descriptors 1 and 2 are pipes whose text goes to a sink, so that
// no stray write tears the screen.
#pragma once

#include "kernel/process_exit.h"
#include "tui/backend.h"
#include "tui/input_decoder.h"

#include <chrono>
#include <functional>
#include <string>

namespace orvek::tui {

class NcursesBackend : public Backend {
public:
    struct Options {
        int inFd = 0; // where keys come from
        int outFd = 1; // the terminal frames go to (a dup is taken at start)
        std::string term; // empty: the environment's TERM
        bool redirectStdio = true; // descriptors 1 and 2 into pipes while running
    };
    NcursesBackend();
    explicit NcursesBackend(Options options);
    ~NcursesBackend() override;

    // Receives what was written to descriptor 1 or 2 while the screen ran (fd says which), on
    // the screen thread; without a sink it is dropped.
    void setStrayOutputSink(std::function<void(int fd, std::string_view text)> sink) {
        sink_ = std::move(sink);
    }
    // The next frame is written whole, as after a size change.
    void forceFullRedraw() { full_ = true; }
    // The terminal's column where the last cell write left ncurses' cursor; for checks.
    Point libraryCursor() const;

    Error start() override;
    void stop() override;
    Point size() const override { return size_; }
    int colorCount() const override { return colors_; }
    void wait(int timeoutMs, std::vector<InputEvent>& out) override;
    void wake() override;
    void show(const Frame& frame) override;

private:
    struct Impl;
    // The steps of start, each with a clear error; closeStreams undoes the first after either
    // failed.
    Error openStreams();
    Error openScreen();
    void closeStreams();
    void readInput(std::vector<InputEvent>& out);
    void readStray(int index);
    void takeSizeChange(std::vector<InputEvent>& out);
    void writeCell(int x, int y, const Cell& c);
    void restoreStdio();

    Options opt_;
    Impl* impl_ = nullptr;
    InputDecoder decoder_;
    // When a waiting lone Esc counts as the key.
    std::chrono::steady_clock::time_point escDeadline_;
    std::function<void(int, std::string_view)> sink_;
    Point size_;
    int colors_ = 0;
    bool started_ = false;
    bool inputClosed_ = false;
    bool full_ = true;
    bool cursorShown_ = false;
    CellGrid shown_;
    std::string clearOnExit_; // written last on the way out; see TerminalSaved::clearScreen
    int ttyFd_ = -1;
    int wakeFd_ = -1;
    int signalFd_ = -1;
    int strayRead_[2] = {-1, -1};
    int savedStdio_[2] = {-1, -1};
    AtExitId restoreHook_ = 0; // emergencyRestore, while the terminal is taken
};

} // namespace orvek::tui
