// Member look-ups remembered at a call site. The member that a name finds on a type changes
// only when a member table grows, a parent or a property override is set, or a type goes
// away; each of those moves one process-wide count on, and a remembered look-up holds for
// the count it was made at. Threads read and fill a cache without a lock: a fill that races
// another is dropped, and a read that races a fill misses.
#pragma once

#include "types/member_metadata.h"

#include <atomic>
#include <cstdint>

namespace orvek {

class Type;

// The count of changes to member look-up, and the step that every such change takes after
// the change is in place.
extern std::atomic<uint32_t> gMemberLookupEpoch;
inline uint32_t memberLookupEpoch() noexcept {
    return gMemberLookupEpoch.load(std::memory_order_acquire);
}
void noteMemberLookupChanged() noexcept;

// What a name found on a type: a property or a method, one of the two set. A member of a
// type value's class tables is marked so: its type's bits are tested at each use.
struct CachedMember {
    PropertyMetadata* property = nullptr;
    MethodMetadata* method = nullptr;
    bool classMember = false;
};

// Whom a look-up was made for: a value of the type, or the type itself as a value (its class
// members first).
enum class MemberSide : uint8_t { Instance, Class };

// One remembered look-up: the receiver's type, the count it was made at, and the member.
class MemberCache {
public:
    // The member remembered for the type, when it still holds.
    bool find(const Type* type, CachedMember& out, MemberSide side = MemberSide::Instance) const
        noexcept {
        const uint32_t seq = seq_.load(std::memory_order_acquire);
        if (seq & 1u) return false;
        // Each field is loaded with acquire: a field that a fill stored makes the fill's start
        // visible, so the second look at the sequence sees that a fill ran.
        const Type* t = type_.load(std::memory_order_acquire);
        const uint32_t epoch = epoch_.load(std::memory_order_acquire);
        out.property = property_.load(std::memory_order_acquire);
        out.method = method_.load(std::memory_order_acquire);
        const uint8_t flags = flags_.load(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) != seq) return false;
        out.classMember = (flags & kClassMember) != 0;
        const MemberSide was = (flags & kClassSide) != 0 ? MemberSide::Class : MemberSide::Instance;
        return t == type && was == side && epoch == memberLookupEpoch();
    }
    // Remembers a look-up made on the type with the count read before it began.
    void remember(const Type* type, uint32_t epoch, CachedMember found,
        MemberSide side = MemberSide::Instance) noexcept;

private:
    std::atomic<uint32_t> seq_ {0};
    std::atomic<const Type*> type_ {nullptr};
    std::atomic<uint32_t> epoch_ {0};
    std::atomic<PropertyMetadata*> property_ {nullptr};
    std::atomic<MethodMetadata*> method_ {nullptr};
    static constexpr uint8_t kClassSide = 1;
    static constexpr uint8_t kClassMember = 2;
    std::atomic<uint8_t> flags_ {0};
};

} // namespace orvek
