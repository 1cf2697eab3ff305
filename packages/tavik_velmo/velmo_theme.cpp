#include "tavik_velmo/velmo_theme.h"

namespace tavik::velmo {

ui::Theme velmoTheme() {
    ui::Theme theme;
    theme.colors = ui::kLightScheme3056D3;
    theme.pageBackground = kPageBackground;
    // The bar keeps this colour when content scrolls under it: no surface tint.
    theme.appBarBackground = kPageBackground;
    theme.input = ui::InputStyle{.horizontalPadding = 18, .verticalPadding = 14, .radius = 24};
    return theme;
}

}  // namespace tavik::velmo
