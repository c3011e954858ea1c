// Work posted onto the one thread that owns a resource (the terminal, whose screen loop runs on
// the main thread; a device handle): any thread posts, and the owner runs what was posted, in
// order, when it drains the queue between its own waits. The owner polls wakeFd beside its
// other descriptors, or drains at its own rhythm. This is the reverse of a post into a session:
// language code on the event-loop thread reaches the terminal through it.
#pragma once

#include "kernel/owner_thread.h"
#include "kernel/queue_status.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace orvek {

class OwnerQueue {
public:
    OwnerQueue();
    ~OwnerQueue();
    OwnerQueue(const OwnerQueue&) = delete;
    OwnerQueue& operator=(const OwnerQueue&) = delete;

    // The calling thread becomes the owner, which alone drains.
    void bindOwner() noexcept { owner_.claim(); }
    // Queues the work; false once the queue is closed. Any thread.
    bool post(std::function<void()> work);
    // Runs the work on the owner and waits for it: Ok once it ran (on the owner itself it runs
    // at once), Closed when the queue closed before it ran, Cancelled when the token ended the
    // wait (the work may still run later). Any thread.
    QueueStatus call(std::function<void()> work, std::stop_token st = {});
    // The owner: runs what was posted before this call, in order; gives how many ran. An
    // exception of a work item is the owner's to handle; the items after it stay queued.
    int32_t drain();
    // Readable while work waits; the owner's poll loop watches it.
    int wakeFd() const noexcept { return wakeFd_; }
    // Refuses further posts; what is queued is dropped and its callers told Closed.
    void close();

private:
    struct Item;
    std::mutex mu_;
    std::deque<std::shared_ptr<Item>> items_;
    bool closed_ = false;
    int wakeFd_ = -1;
    OwnerThread owner_;
};

} // namespace orvek
