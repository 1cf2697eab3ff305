#pragma once

// Material 3 colour roles, light scheme, from the brand seed #3056D3. Generated once by theme_colors_gen.py
// beside this file (python3 theme_colors_gen.py 3056D3); where the design page lists a role, its value is the
// one here.

#include <QRgb>

namespace tavik::ui {

struct ColorScheme {
    QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
    QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QRgb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QRgb error, onError, errorContainer, onErrorContainer;
    QRgb background, onBackground, surface, onSurface;
    QRgb surfaceVariant, onSurfaceVariant, outline, outlineVariant;
    QRgb shadow, scrim, inverseSurface, inverseOnSurface, inversePrimary;
};

inline constexpr ColorScheme kLightScheme3056D3{
    .primary = 0xFF2C53D0,
    .onPrimary = 0xFFFFFFFF,
    .primaryContainer = 0xFFDDE1FF,
    .onPrimaryContainer = 0xFF001452,
    .secondary = 0xFF5A5D72,
    .onSecondary = 0xFFFFFFFF,
    .secondaryContainer = 0xFFDEE1F9,
    .onSecondaryContainer = 0xFF171B2C,
    .tertiary = 0xFF75546F,
    .onTertiary = 0xFFFFFFFF,
    .tertiaryContainer = 0xFFFED7F4,
    .onTertiaryContainer = 0xFF2C1229,
    .error = 0xFFBA1A1A,
    .onError = 0xFFFFFFFF,
    .errorContainer = 0xFFFFDAD6,
    .onErrorContainer = 0xFF410002,
    .background = 0xFFFEFBFF,
    .onBackground = 0xFF1B1B1F,
    .surface = 0xFFFEFBFF,
    .onSurface = 0xFF1B1B1F,
    .surfaceVariant = 0xFFE2E1EC,
    .onSurfaceVariant = 0xFF45464F,
    .outline = 0xFF767680,
    .outlineVariant = 0xFFC6C5D0,
    .shadow = 0xFF000000,
    .scrim = 0xFF000000,
    .inverseSurface = 0xFF303034,
    .inverseOnSurface = 0xFFF2F0F4,
    .inversePrimary = 0xFFB7C4FF,
};

}  // namespace tavik::ui
