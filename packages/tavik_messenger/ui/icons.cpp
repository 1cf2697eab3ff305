/*
 * Turns icon names into glyphs of an icon font and draws them as text, either through a QIcon or
 * in a label. A name is looked up in a constant table, and the one-character string found there is
 * drawn in a font sized to the space at hand, so icons stay sharp at any size without image files.
 * The font is registered when its family name is first asked for; labels and the icon painter both
 * reach it through iconFont().
 */
#include "tavik_messenger/ui/icons.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <array>
#include <utility>

#include "tavik_messenger/l10n/resource_font.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

// Code points from the font's own style sheet (material-design-icons.css of the same package).
// Sized by its entries, so that adding one touches only the list.
constexpr auto kGlyphs = std::to_array<std::pair<std::string_view, char16_t>>({
    {"add", 0xe145},           {"arrow_back", 0xe5c4},
    {"chat", 0xe0b7},          {"check", 0xe5ca},
    {"check_box", 0xe834},     {"check_box_outline_blank", 0xe835},
    {"chevron_right", 0xe5cc}, {"close", 0xe5cd},
    {"delete", 0xe872},        {"dns", 0xe875},
    {"error", 0xe000},         {"expand_less", 0xe5ce},
    {"expand_more", 0xe5cf},   {"folder_open", 0xe2c8},
    {"forum", 0xe0bf},
    {"info", 0xe88e},          {"key", 0xe73c},
    {"language", 0xe894},      {"link", 0xe157},
    {"lock", 0xe897},          {"logout", 0xe9ba},
    {"menu", 0xe5d2},          {"more_vert", 0xe5d4},
    {"person", 0xe7fd},        {"person_remove", 0xef66},
    {"policy", 0xea17},        {"search", 0xe8b6},
    {"settings", 0xe8b8},      {"tune", 0xe429},
    {"visibility", 0xe8f4},    {"visibility_off", 0xe8f5},
    {"warning", 0xe002},       {"notifications", 0xe7f4},
    {"archive", 0xe149},       {"push_pin", 0xf10d},
    // The chat screen's bar, header and conversation column.
    {"perm_media", 0xe8a7},    {"shield", 0xe9e0},
    {"minimize", 0xe931},      {"power_settings_new", 0xe8ac},
    {"smart_toy", 0xf06c},     {"phone", 0xe0cd},
    {"add_ic_call", 0xe97c},   {"notifications_active", 0xe7f7},
    {"menu_book", 0xea19},     {"sync", 0xe627},
    {"groups", 0xf233},        {"person_add", 0xe7fe},
    {"schedule", 0xe8b5},      {"reply", 0xe15e},
    {"cloud_off", 0xe2c1},
    // The call bar.
    {"mic_off", 0xe02b},
    // The chat lists.
    {"campaign", 0xef49},
    {"edit", 0xe3c9},          {"chat_bubble", 0xe0ca},
    {"add_comment", 0xe266},   {"unarchive", 0xe169},
    {"mark_chat_unread", 0xf189}, {"contacts", 0xe0ba},
    {"people", 0xe7fb},
    // The timeline's jump button and the pull to the next channel.
    {"arrow_downward", 0xe5db}, {"arrow_upward", 0xe5d8},
    // Message bubbles and post content.
    {"refresh", 0xe5d5},       {"flag", 0xe153},
    {"touch_app", 0xe913},     {"image", 0xe3f4},
    {"movie", 0xe02c},         {"share", 0xe80d},
    {"content_copy", 0xe14d},  {"mic", 0xe029},
    {"attach_file", 0xe226},
    // File bubbles.
    {"open_in_new", 0xe89e},   {"download", 0xf090},
    {"insert_drive_file", 0xe24d},
    // The composer.
    {"send", 0xe163},
    // Post videos and the image viewer.
    {"play_arrow", 0xe037},    {"zoom_in", 0xe8ff},
    {"zoom_out", 0xe900},
    // Voice messages.
    {"pause", 0xe034},
    {"stop", 0xe047},
});

constexpr const char* kFontResource = ":/packages/tavik_messenger/fonts/MaterialIcons-Regular.ttf";

// Keeps the glyph and its colour but no pixels, so one icon serves sizes not known in advance. The
// colour is fixed at construction: after a theme change an icon has to be made anew to take the
// new colour.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QString glyph, QRgb color) : glyph_(std::move(glyph)), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        if (rect.isEmpty()) return;
        QColor color = QColor::fromRgba(color_);
        // Sets the alpha outright, not as a share of the colour's own; the other modes draw the
        // colour as given.
        if (mode == QIcon::Disabled) color.setAlphaF(0.38f);
        // The painter belongs to the caller, so its font, pen and hints are put back afterwards.
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        // The shorter side sets the glyph's size: a 24 by 16 rectangle gets a 16 pixel glyph,
        // centred in the width left over.
        painter->setFont(iconFont(std::min(rect.width(), rect.height())));
        painter->setPen(color);
        painter->drawText(rect, Qt::AlignCenter, glyph_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Styles ask for sizes they derive themselves; an empty one has nothing to paint.
        if (size.isEmpty()) return {};
        QPixmap pm(size);
        // A new pixmap holds undefined pixels; without the fill they could show around the glyph.
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new GlyphEngine(glyph_, color_); }

private:
    QString glyph_;
    QRgb color_;
};

}  // namespace

QString iconFamily() {
    // The initialiser of a static runs once, so the font is registered a single time and later
    // calls return the stored name.
    static const QString family = [] {
        const int id = l10n::addResourceFont(QString::fromLatin1(kFontResource));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) return families.first();
        // A build without the font file falls back to an installed copy, if any.
        return QStringLiteral("Material Icons");
    }();
    return family;
}

QFont iconFont(int pixelSize) {
    QFont font(iconFamily());
    font.setPixelSize(pixelSize);
    // Without merging, a character the icon font lacks is not taken from another font, where the
    // same private-use code could be an unrelated picture.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// A linear search for the exact, case-sensitive name. Each code fits a single QChar because
// char16_t ends at 0xffff; a larger code point would need a surrogate pair.
QString iconGlyph(std::string_view name) {
    for (const auto& [key, code] : kGlyphs) {
        if (key == name) return QString(QChar(code));
    }
    return {};
}

QIcon icon(std::string_view name, QRgb color) {
    const QString glyph = iconGlyph(name);
    if (glyph.isEmpty()) return {};
    return QIcon(new GlyphEngine(glyph, color));
}

QIcon icon(std::string_view name) {
    return icon(name, currentTheme().colors.onSurfaceVariant);
}

QLabel* iconLabel(std::string_view name, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(iconFont(pixelSize));
    label->setText(iconGlyph(name));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(pixelSize, pixelSize);
    label->setAccessibleName(QString());
    return label;
}

}  // namespace tavik::ui
