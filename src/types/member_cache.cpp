// The process-wide count of member look-up changes and the filling of a member cache.
#include "types/member_cache.h"

namespace orvek {

std::atomic<uint32_t> gMemberLookupEpoch {1};

void noteMemberLookupChanged() noexcept {
    gMemberLookupEpoch.fetch_add(1, std::memory_order_acq_rel);
}

// The sequence is odd while a fill is under way; a reader that sees it odd, or changed across
// its reads, misses. The fields are stored with release after the sequence turned odd, so a
// reader that loads any of them sees the odd sequence after it.
void MemberCache::remember(
    const Type* type, uint32_t epoch, CachedMember found, MemberSide side) noexcept {
    uint32_t seq = seq_.load(std::memory_order_relaxed);
    if ((seq & 1u)
        || !seq_.compare_exchange_strong(
            seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
    }
    type_.store(type, std::memory_order_release);
    epoch_.store(epoch, std::memory_order_release);
    property_.store(found.property, std::memory_order_release);
    method_.store(found.method, std::memory_order_release);
    flags_.store(static_cast<uint8_t>((side == MemberSide::Class ? kClassSide : 0)
                     | (found.classMember ? kClassMember : 0)),
        std::memory_order_release);
    seq_.store(seq + 2, std::memory_order_release);
}

} // namespace orvek
