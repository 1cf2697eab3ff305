#pragma once

// The spacing grid: every margin and gap is a multiple of 4 logical pixels.

namespace tavik::ui::spacing {

inline constexpr int kXs = 4;
inline constexpr int kS = 8;
inline constexpr int kM = 12;
inline constexpr int kL = 16;
inline constexpr int kXl = 24;
inline constexpr int kXxl = 32;

// Widest a form column grows on a wide window.
inline constexpr int kFormMaxWidth = 440;
// A dialog's width on a wide window.
inline constexpr int kDialogWidth = 480;
// Widest a page's reading content grows on a wide window; it is centred in the rest.
inline constexpr int kReadingMaxWidth = 720;
// A bottom sheet's widest extent; on a narrower window it spans the window.
inline constexpr int kSheetMaxWidth = 640;

}  // namespace tavik::ui::spacing
