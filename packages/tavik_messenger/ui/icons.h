#pragma once

// Material icons from the Material Design icon font (Debian's fonts-material-design-icons-iconfont, compiled
// into the binary). Names are Material's own ("arrow_back", "menu", "tune"); a name outside the table gives
// an empty glyph and a null icon.

#include <QFont>
#include <QIcon>
#include <QRgb>
#include <QString>

#include <string_view>

class QLabel;
class QWidget;

namespace tavik::ui {

// The icon font's family name; registers the compiled-in font on first use.
QString iconFamily();
QFont iconFont(int pixelSize);
// The glyph of a Material icon name, or an empty string.
QString iconGlyph(std::string_view name);
// An icon drawn from the glyph at any size, in `color` (38 % opacity when disabled).
QIcon icon(std::string_view name, QRgb color);
// The same in the theme's on-surface-variant colour.
QIcon icon(std::string_view name);
// A label showing one glyph; it is decoration, so it has no focus and an empty accessible name.
QLabel* iconLabel(std::string_view name, int pixelSize, QWidget* parent = nullptr);

}  // namespace tavik::ui
