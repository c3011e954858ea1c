// The language type Image and the codec members it shares with Pixmap and Mat2c: the colour
// model's name, the saves to files and to byte writers, and loading a picture file, whose
// failures are thrown for `try` to catch.
#include "graphics/graphics_types.h"
#include "graphics/image_codecs.h"
#include "graphics/image_file.h"
#include "graphics/pixmap.h"
#include "kernel/arg_checks.h"
#include "kernel/catch_throw.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/security.h"
#include "kernel/store_room.h"
#include "kernel/task.h"
#include "text/text_stream.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <new>

namespace orvek::graphics {

namespace {

// The receiver as the encoders read it: a decoded picture's rows, a pixmap's or a colour
// matrix's in their premultiplied 8-bit view, made a row at a time.
PictureRows rowsOf(const Value& v) {
    if (auto* img = v.as<Image>()) return PictureRows(*img);
    if (const auto* p = v.as<Pixmap>()) return PictureRows(p->image());
    if (const auto* m = v.as<Mat2C>()) return PictureRows(*m);
    raiseTypeMismatch("Image", v);
}

// A pixmap and a colour matrix read as premultiplied RGBA.
Value modelNameOf(const Value& recv, int32_t) {
    if (const auto* img = recv.as<Image>()) return Value::ofStr(std::string(modelName(img->model)));
    if (!recv.as<Pixmap>() && !recv.as<Mat2C>()) raiseTypeMismatch("Image", recv);
    return Value::ofStr(std::string(modelName(ColorModel::RGBA)));
}

constexpr std::string_view kSaveNames[] = {"savePngToFile", "saveJpegToFile", "saveGifToFile",
    "savePngToStream", "saveJpegToStream", "saveGifToStream"};

// A codec's failure as the member's fault: a store it could not get is "out of memory", as
// every failed allocation is; any other failure is its text.
template <class Fn> void faultingCodec(Fn&& fn) {
    try {
        fn();
    } catch (const PictureMemoryError&) {
        throw std::bad_alloc();
    } catch (const ImageError& e) {
        raise(std::string(e.what()));
    }
}

enum Save : int32_t { PngFile, JpegFile, GifFile, PngStream, JpegStream, GifStream };

constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif};

// Quality first for JPEG, then the path or the writer. A stream save writes nothing when the
// encoder fails.
void save(RunFrame& f, const TypeObjPair& self, int32_t which) {
    const std::string who = "Image." + std::string(kSaveNames[which]);
    const bool jpeg = which == JpegFile || which == JpegStream;
    const ImageFormat format = kFormats[which % 3];
    const int32_t quality = jpeg ? popIntArg(ds(f), who) : 0;
    if (which >= PngStream) {
        const Ref<ByteWriter> w = popObjectArg<ByteWriter>(ds(f), who, "ByteWriter");
        PictureRows pic = rowsOf(self.obj);
        std::string bytes;
        faultingCodec([&] { bytes = encodePictureBytes(pic, format, quality); });
        const StoreRoom room(bytes.size());
        w->writeBytes(bytes);
        return;
    }
    const std::string path = popStringArg(ds(f), who);
    PictureRows pic = rowsOf(self.obj);
    faultingCodec([&] { savePictureFile(path, pic, format, quality); });
}

constexpr uint32_t kFileWrite = srBits(SR::FileWrite);
constexpr uint32_t kFileRead = srBits(SR::FileRead);

constexpr MemberRow kCodecRows[] = {
    propertyRow("modelName", "String", modelNameOf),
    methodRow("savePngToFile", save, PngFile, kFileWrite),
    methodRow("saveJpegToFile", save, JpegFile, kFileWrite),
    methodRow("saveGifToFile", save, GifFile, kFileWrite),
    methodRow("savePngToStream", save, PngStream),
    methodRow("saveJpegToStream", save, JpegStream),
    methodRow("saveGifToStream", save, GifStream),
};

// The path is popped first; a picture that cannot be read is thrown, and nothing is pushed.
template <bool AsMat2C> void newFromFile(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string path
        = popStringArg(ds(f), AsMat2C ? "Mat2c.newFromFile" : "Image.newFromFile");
    Value picture;
    try {
        // A store the picture cannot get is asked for again, the file read again, after a
        // collection.
        picture = askWithRoom([&] {
            try {
                if constexpr (AsMat2C)
                    return Value::of(loadMat2CFile(path));
                else
                    return Value::of(loadImageFile(path));
            } catch (const PictureMemoryError&) {
                throw std::bad_alloc();
            }
        });
    } catch (const ImageError& e) {
        // A break that ended the read ends the run as every break does, not by a throw the
        // program could catch and go on from.
        if (f.task && f.task->stopRequested()) raise(std::string(e.what()));
        throwFromHost(e.what(), &f);
        return;
    }
    ds(f).push(picture);
}

constexpr MemberRow kImageOwnRows[] = {
    classMethodRow("newFromFile", newFromFile<false>, 0, kFileRead),
};

constexpr MemberRow kMat2cFileRows[] = {
    classMethodRow("newFromFile", newFromFile<true>, 0, kFileRead),
};

} // namespace

void applyImageMixin(Type& t) {
    applyMixin(&t, builtinType(BuiltinType::Image),
        [](Type* target) { registerMembers(*target, kCodecRows); });
}

std::span<const MemberRow> mat2cFileMembers() {
    return kMat2cFileRows;
}

Ref<Type> createImageType(std::string_view name) {
    auto t = pointerRecordType<Image>(name);
    registerMembers(*t, kCodecRows);
    registerMembers(*t, kImageOwnRows);
    return t;
}

} // namespace orvek::graphics
