// The graphics library's record. So far it brings only its language files
// (boot/graphics-library.ovkm: the documentation of drawing and images), compiled after the
// core library in every program this library is linked into.
#include "kernel/linked_library.h"

namespace orvek::embedded {
extern const std::string_view graphics_library;
} // namespace orvek::embedded

namespace orvek::graphics {

namespace {

const LibraryFile kFiles[] = {{"graphics-library.ovkm", embedded::graphics_library}};

constexpr LinkedLibrary kGraphicsLibrary {
    .name = "graphics", .owner = Library::Graphics, .files = kFiles};

} // namespace

ORVEK_LINKED_LIBRARY(kGraphicsLibrary)

} // namespace orvek::graphics
