// The looks the shell gives its menus and buttons, shared by the main page, the menu bar and
// the pages laid over it.
#pragma once

#include "tui/style.h"

namespace orvek::tui {

inline constexpr Style kMenuStyle {colors::kBlack, Color::rgb(0xD3D3D3), kAttrNone};
inline constexpr Style kMenuFocusStyle {colors::kWhite, colors::kBlue, kAttrNone};
inline constexpr Style kButtonStyle {colors::kWhite, colors::kBlue, kAttrNone};
inline constexpr Style kButtonDisabledStyle {Color::rgb(0xD3D3D3), colors::kNavy, kAttrNone};

// The empty cells between two buttons side by side.
inline constexpr int kButtonGap = 2;

} // namespace orvek::tui
