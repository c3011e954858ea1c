// A text that threads read without a lock while a writer may replace it: readers take the
// current text through one acquire load of a pointer to an immutable string.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace orvek {

// A replaced text stays allocated as long as its owner, since a reader that took it before
// may still hold it; owners whose texts change once or twice in their life keep little.
class PublishedText {
public:
    explicit PublishedText(std::string text = {})
        : first_(std::move(text)) { }
    PublishedText(const PublishedText&) = delete;
    PublishedText& operator=(const PublishedText&) = delete;

    // Any thread; the reference lives as long as the owner.
    const std::string& get() const noexcept { return *current_.load(std::memory_order_acquire); }
    // Any thread; writers are serialised among themselves.
    void set(std::string text);

private:
    struct Kept {
        std::string text;
        std::unique_ptr<Kept> older;
    };
    std::string first_;
    std::atomic<const std::string*> current_ {&first_};
    std::unique_ptr<Kept> kept_;
};

} // namespace orvek
