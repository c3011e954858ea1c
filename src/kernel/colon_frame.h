// Colon frames and the return stack that holds them by value. A frame carries everything
// that belongs to one activation (loops, context and catch marks, switch targets, locals,
// sub-word returns), so leaving it discards all of that in one step.
#pragma once

#include "kernel/stack.h"
#include "kernel/value.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace orvek {

class DictionaryContext;

// Depths of the six value stacks and lengths of the executing context's tables.
class ContextMark final : public Object {
public:
    std::array<int32_t, 6> stacks {};
    int32_t dict = 0;
    int32_t ct = 0;
    int32_t dt = 0;
    std::string hostTypeName() const override { return "ContextMark"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

struct CatchMark {
    // A caught throw leaves a spent mark in place of the one it took, so that the catch path's
    // dropCatchMark removes that placeholder and not the mark of an enclosing try.
    bool spent = false;
    std::array<std::vector<Value>, 6> snaps;
    int32_t catchIP = 0;
    int32_t itersLen = 0;
    int32_t switchLen = 0;
    int32_t ctxMarksLen = 0;
};

// What an activation keeps besides its return point; made on the activation's first need,
// so a plain call and return touch only the frame itself.
struct FrameExtras {
    std::unique_ptr<ValueStack> iters;
    std::unique_ptr<Stack<Ref<ContextMark>>> ctxMarks;
    std::unique_ptr<Stack<std::shared_ptr<CatchMark>>> catchMarks;
    std::unique_ptr<ValueStack> switchTargets;
    Value locals;
    std::vector<int32_t> subRets;
};

class ColonFrameMark {
public:
    int32_t lastIP = 0;
    DictionaryContext* lastDC = nullptr;

    void reset() noexcept {
        lastIP = 0;
        release();
    }
    // What a return gives up: the return context and the extras. The return point is left, since
    // the frame is below the stack's top from here on and the next push writes it first. Every
    // return makes it, so it is kept inline however large the run loop grows.
    ORVEK_INLINE void release() noexcept {
        lastDC = nullptr;
        if (x_) x_.reset();
    }

    // Depths of the sub-stacks (0 for one never made).
    int32_t itersLen() const noexcept { return x_ && x_->iters ? x_->iters->len() : 0; }
    int32_t switchLen() const noexcept {
        return x_ && x_->switchTargets ? x_->switchTargets->len() : 0;
    }
    int32_t ctxMarksLen() const noexcept { return x_ && x_->ctxMarks ? x_->ctxMarks->len() : 0; }
    ValueStack* iterStack() const noexcept { return x_ ? x_->iters.get() : nullptr; }

    void pushCatchMark(std::shared_ptr<CatchMark> m);
    CatchMark* getCatchMark() const;
    std::shared_ptr<CatchMark> popCatchMark();
    void pushContextMark(Ref<ContextMark> m);
    Ref<ContextMark> getClearContextMark();
    Ref<ContextMark> takeContextMark();
    Value& getLocals();
    void pushIterator(Value it);
    Value popIterator();
    // Loop words read the innermost iterators on every step, so these two are inline.
    Value& peekIterator() {
        if (!x_ || !x_->iters) raiseNoIters("PeekIterator");
        return x_->iters->peek();
    }
    Value& iteratorAt(int32_t index) {
        if (!x_ || !x_->iters) raiseNoIters("IteratorAt");
        return x_->iters->at(index);
    }
    void truncateItersTo(int32_t depth);
    void pushSwitchTarget(Value v);
    Value& switchTargetAt(int32_t index);
    Value popSwitchTarget();
    void dropSwitchTarget();
    void truncateSwitchTargetsTo(int32_t depth);
    void truncateCtxMarksTo(int32_t depth);
    void pushSubRet(int32_t ip) { extras().subRets.push_back(ip); }
    int32_t subRetsLen() const noexcept {
        return x_ ? static_cast<int32_t>(x_->subRets.size()) : 0;
    }
    int32_t popSubRet();
    void clearSubRets() noexcept {
        if (x_) x_->subRets.clear();
    }

private:
    FrameExtras& extras() {
        if (!x_) x_ = std::make_unique<FrameExtras>();
        return *x_;
    }
    [[noreturn]] __attribute__((cold, noinline)) static void raiseNoIters(const char* who);
    std::unique_ptr<FrameExtras> x_;
};

template <class S> void truncateStackTo(S* stack, int32_t depth, std::string_view label);

class ReturnStack {
public:
    explicit ReturnStack(int32_t maxSize)
        : max_(maxSize) { }

    const std::string& name() const noexcept { return name_; }
    int32_t len() const noexcept { return static_cast<int32_t>(top_ - base_); }
    int32_t maxSize() const noexcept { return max_; }
    ColonFrameMark& peek() {
        if (top_ == base_) raiseStackUnderflow(name_);
        return top_[-1];
    }
    ColonFrameMark& at(int32_t index) {
        if (index < 0 || index >= len()) raiseStackUnderflow(name_);
        return top_[-1 - index];
    }
    // A call and a return work on the top pointer alone, with no index to scale.
    ORVEK_INLINE ColonFrameMark& pushNew(int32_t returnPoint) {
        if (top_ == limit_) grow();
        ColonFrameMark& f = *top_++;
        f.lastIP = returnPoint;
        return f;
    }
    // Leaves the top frame, giving its return point and return context.
    ORVEK_INLINE int32_t popFrame(DictionaryContext*& returnDC) {
        if (top_ == base_) raiseStackUnderflow(name_);
        ColonFrameMark& f = *--top_;
        const int32_t ret = f.lastIP;
        returnDC = f.lastDC;
        f.release();
        return ret;
    }
    void toss() {
        if (top_ == base_) raiseStackUnderflow(name_);
        (--top_)->reset();
    }
    void clear() noexcept {
        while (top_ != base_)
            (--top_)->reset();
        topLevel_.reset();
    }
    // The frame of code run at the top level (a line at the prompt), which has no colon
    // activation of its own: the context marks it makes live here, since a frame pushed for
    // one word of the line would be gone before the next word could take its mark.
    ColonFrameMark& topLevelFrame() noexcept { return topLevel_; }
    ColonFrameMark& topUnchecked() noexcept { return top_[-1]; }
    // Frame by position from the bottom.
    ColonFrameMark& fromBottom(int32_t i) noexcept { return base_[i]; }

    ReturnStack(const ReturnStack&) = delete;
    ReturnStack& operator=(const ReturnStack&) = delete;

private:
    void grow() {
        const int32_t depth = len();
        if (depth >= max_) raiseStackOverflow(name_);
        frames_.resize(
            std::min(std::max<size_t>(frames_.size() * 2, 32), static_cast<size_t>(max_)));
        base_ = frames_.data();
        top_ = base_ + depth;
        limit_ = base_ + frames_.size();
    }

    std::string name_ = "returnStack";
    std::vector<ColonFrameMark> frames_;
    ColonFrameMark topLevel_;
    // The frames in use are [base_, top_); the storage ends at limit_.
    ColonFrameMark* base_ = nullptr;
    ColonFrameMark* top_ = nullptr;
    ColonFrameMark* limit_ = nullptr;
    int32_t max_;
};

// The top frame, pushing one that returns to the global Stop cell when there is none.
ColonFrameMark& ensureInnermostColonFrameMark(ReturnStack& rs);
// Removes the newest context mark of the innermost frame that has one, the top-level frame
// last.
Ref<ContextMark> takeContextMarkFromRS(ReturnStack& rs);

inline constexpr int32_t kStopCell = 6;

} // namespace orvek
