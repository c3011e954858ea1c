// The colour matrix: the generic matrix of colours, the full-colour blit source and the form a
// pixmap or a picture file is read back into.
#pragma once

#include "graphics/mat2.h"
#include "types/member_table.h"

#include <cstdint>
#include <span>

namespace orvek::graphics {

using Mat2C = Mat2<MatElem::Color>;

// NewMat2C: "Mat2: rows and cols must be > 0, got %d×%d" for an empty shape; answers Mat2c.
Ref<Mat2C> newMat2C(int32_t rows, int32_t cols);
// Crop: a new matrix of the rectangle, sharing nothing with the source.
Ref<Mat2C> cropMat2C(const Mat2C* src, int32_t row0, int32_t col0, int32_t rows, int32_t cols);

// The colour matrix's own members, registered between `new` and the shared shape methods.
std::span<const MemberRow> mat2cOwnMembers();

} // namespace orvek::graphics
