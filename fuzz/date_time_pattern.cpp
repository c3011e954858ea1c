// The two pattern languages of dt::fmt. The first 8 bytes are the instant's seconds (any value
// a run of interval additions can reach) and, read again, the interval's nanoseconds; the rest
// is the pattern. A bad pattern is a fault.
#include "text/date_time_pattern.h"
#include "kernel/error.h"

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek;
    int64_t number = 0;
    const size_t head = size < sizeof number ? size : sizeof number;
    std::memcpy(&number, data, head);
    const std::string_view pattern(reinterpret_cast<const char*>(data) + head, size - head);
    DateTimeData t;
    t.sec = number;
    t.nsec = static_cast<int32_t>(static_cast<uint64_t>(number) % kNanosPerSecond);
    try {
        (void)formatDateTimePattern(t, pattern);
    } catch (const Fault&) { }
    try {
        (void)formatIntervalPattern(number, pattern);
    } catch (const Fault&) { }
    return 0;
}
