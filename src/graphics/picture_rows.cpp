// Reading a picture, a pixmap or a colour matrix row by row for the encoders.
#include "graphics/picture_rows.h"

#include "graphics/pixmap.h"

#include <algorithm>

namespace orvek::graphics {

namespace {

const std::vector<ColorFields> kNoPalette;

} // namespace

PictureRows::PictureRows(const Image& img) noexcept
    : img_(&img)
    , model_(img.model)
    , bounds_(img.bounds)
    , pixelBytes_(static_cast<size_t>(bytesPerPixel(img.model))) { }

PictureRows::PictureRows(const RgbaImage& px)
    : pixmap_(&px)
    , model_(ColorModel::RGBA)
    , bounds_(px.bounds)
    , pixelBytes_(4)
    , buf_(static_cast<size_t>(px.width()) * 4) { }

PictureRows::PictureRows(const Mat2C& m)
    : mat_(&m)
    , model_(ColorModel::RGBA)
    , bounds_ {{0, 0}, {m.shape.cols, m.shape.rows}}
    , pixelBytes_(4)
    , buf_(static_cast<size_t>(m.shape.cols) * 4) { }

const std::vector<ColorFields>& PictureRows::palette() const noexcept {
    return img_ ? img_->palette : kNoPalette;
}

const uint8_t* PictureRows::row(int32_t y) noexcept {
    if (img_) return img_->row(y);
    const auto w = static_cast<size_t>(width());
    const auto r = static_cast<size_t>(y - bounds_.min.y);
    uint8_t* out = buf_.data();
    // A row is read under its store's lock, which an encoder writing to a slow file holds for
    // no longer than the row. It is taken steadily: the encoders read rows where nothing may
    // raise.
    if (pixmap_) {
        const SteadyShareHold held(pixmap_->storeLock());
        for (const uint32_t px : pixmap_->pixels().subspan(r * w, w)) {
            *out++ = static_cast<uint8_t>(px >> 16);
            *out++ = static_cast<uint8_t>(px >> 8);
            *out++ = static_cast<uint8_t>(px);
            *out++ = static_cast<uint8_t>(px >> 24);
        }
        return buf_.data();
    }
    const SteadyShareHold held(mat_->storeLock());
    for (const ColorFields& c : mat_->cells().subspan(r * w, w)) {
        *out++ = c.rp;
        *out++ = c.gp;
        *out++ = c.bp;
        *out++ = c.ap;
    }
    return buf_.data();
}

bool PictureRows::opaque() noexcept {
    for (int32_t y = bounds_.min.y; y < bounds_.max.y; y++) {
        const uint8_t* r = row(y);
        for (int32_t x = 0; x < width(); x++) {
            if (at16(r, x).a != 0xffffu) return false;
        }
    }
    return true;
}

int32_t PictureRows::highestIndex() noexcept {
    int32_t most = -1;
    for (int32_t y = bounds_.min.y; y < bounds_.max.y && width() > 0; y++) {
        const uint8_t* r = row(y);
        most = std::max<int32_t>(most, *std::max_element(r, r + width()));
    }
    return most;
}

} // namespace orvek::graphics
