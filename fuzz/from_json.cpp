// fromJson over the input as one String, called by a typed post in a session that every
// restriction bit limits; a text it cannot read is an error value, not a finding.
#include "kernel/security.h"
#include "session/embedding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct JsonReader {
    orvek::ApiSession session;
    orvek::Ref<orvek::Word> fromJson;
};

// Made once and never destroyed: the session would otherwise be closed by a static destructor
// after the runtime it needs has gone.
JsonReader& reader() {
    static JsonReader* const r = [] {
        using namespace orvek;
        auto opened = newApiSession({SessionKind::Local, true, srBits(SR::Mask)});
        if (!opened.ok()) std::abort();
        auto* made = new JsonReader {std::move(opened).value(), nullptr};
        auto word = made->session.sess->findWord("fromJson");
        if (!word.ok()) std::abort();
        made->fromJson = std::move(word).value();
        return made;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek;
    JsonReader& r = reader();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto handle = r.session.sess->post({r.fromJson, nullptr}, {Value::ofStr(text)});
    if (handle.ok()) (void)handle.value().wait();
    return 0;
}
