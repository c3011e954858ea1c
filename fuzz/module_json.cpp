// The lenient JSON of modules: the input as a manifest, as one "requires" entry and as a
// replacement file. A text it cannot read is an error value.
#include "session/module_json.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = decodeModuleManifest(text);
    if (manifest.ok()) (void)renderModuleManifest(manifest.value());
    (void)decodeModuleRequire(text);
    (void)decodeReplaces(text);
    return 0;
}
