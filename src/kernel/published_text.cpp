// Published texts: a replacement is kept before it is published.
#include "kernel/published_text.h"

#include <mutex>

namespace orvek {

void PublishedText::set(std::string text) {
    // Texts are replaced seldom (a word renamed, its comment taken), so one lock serves all.
    static std::mutex mu;
    std::lock_guard lock(mu);
    kept_ = std::make_unique<Kept>(Kept {std::move(text), std::move(kept_)});
    current_.store(&kept_->text, std::memory_order_release);
}

} // namespace orvek
