// The owner's queue: a locked list of work, an event descriptor that is readable while the
// list holds any, and a one-slot reply per call.
#include "kernel/owner_queue.h"

#include "kernel/blocking_queue.h"
#include "kernel/error.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvek {

// Hands closures from any thread to one owner thread. post and call append an Item and bump the
// eventfd under one lock; drain swaps the list out, clears the eventfd and runs the items with the
// lock released. A call made off the owner thread then waits on a reply queue of its own, which
// drain fills after the work, or close closes if the work was dropped.
struct OwnerQueue::Item {
    std::function<void()> work;
    // Set for a call: its caller waits for one value, or for the close.
    std::shared_ptr<BlockingQueue<bool>> done;
};

OwnerQueue::OwnerQueue()
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) raisef("OwnerQueue: eventfd: %s", std::strerror(errno));
}

OwnerQueue::~OwnerQueue() {
    close();
    ::close(wakeFd_);
}

bool OwnerQueue::post(std::function<void()> work) {
    auto item = std::make_shared<Item>();
    item->work = std::move(work);
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    return true;
}

QueueStatus OwnerQueue::call(std::function<void()> work, std::stop_token st) {
    // Queued work would wait for a drain that this same thread has to make, so the owner runs it
    // directly, ahead of anything queued.
    if (owner_.ownedByCaller()) {
        work();
        return QueueStatus::Ok;
    }
    auto item = std::make_shared<Item>();
    item->work = std::move(work);
    item->done = std::make_shared<BlockingQueue<bool>>(1);
    // The item is moved away below. After a cancelled wait, the item's own reference keeps the
    // reply queue alive for the owner's late push.
    auto done = item->done;
    {
        std::lock_guard lock(mu_);
        if (closed_) return QueueStatus::Closed;
        items_.push_back(std::move(item));
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    bool ran = false;
    return done->pop(ran, std::move(st));
}

int32_t OwnerQueue::drain() {
    ORVEK_ASSERT_OWNER(owner_);
    std::deque<std::shared_ptr<Item>> batch;
    {
        std::lock_guard lock(mu_);
        batch.swap(items_);
        uint64_t v;
        // One read resets the whole count, however many posts raised it. Done under the lock, it
        // cannot swallow the wake-up of an item posted after the swap.
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &v, sizeof v);
    }
    int32_t ran = 0;
    while (!batch.empty()) {
        std::shared_ptr<Item> item = std::move(batch.front());
        batch.pop_front();
        try {
            item->work();
        } catch (...) {
            if (item->done) item->done->push(true);
            // The rest go back in front of whatever was posted meanwhile.
            std::lock_guard lock(mu_);
            items_.insert(items_.begin(), batch.begin(), batch.end());
            // The read above emptied the descriptor, so items put back need a new wake-up: if B of
            // A, B, C throws, C would otherwise sit unnoticed.
            const uint64_t one = 1;
            if (!items_.empty()) [[maybe_unused]]
                const ssize_t n = ::write(wakeFd_, &one, sizeof one);
            throw;
        }
        if (item->done) item->done->push(true);
        ran++;
    }
    return ran;
}

void OwnerQueue::close() {
    std::deque<std::shared_ptr<Item>> dropped;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        dropped.swap(items_);
    }
    for (const auto& item : dropped)
        if (item->done) item->done->close();
}

} // namespace orvek
