/*
 * Maps a text style to a pixel size and weight and builds a QFont from the pair. The resolve mask
 * marks those two attributes as set, so Qt fills in the rest, such as the family, when it resolves
 * the widget's font.
 */
#include "tavik_messenger/ui/type_scale.h"

#include <QWidget>

namespace tavik::ui {
namespace {

struct Spec {
    int pixels;
    QFont::Weight weight;
};

Spec specOf(TextStyle style) {
    switch (style) {
        case TextStyle::DisplaySmall:
            return {36, QFont::Normal};
        case TextStyle::HeadlineSmall:
            return {24, QFont::Normal};
        case TextStyle::TitleLarge:
            return {22, QFont::Normal};
        case TextStyle::TitleMedium:
            return {16, QFont::Medium};
        case TextStyle::TitleSmall:
            return {14, QFont::Medium};
        case TextStyle::BodyLarge:
            return {16, QFont::Normal};
        case TextStyle::BodyMedium:
            return {14, QFont::Normal};
        case TextStyle::BodySmall:
            return {12, QFont::Normal};
        case TextStyle::LabelLarge:
            return {14, QFont::Medium};
        case TextStyle::LabelMedium:
            return {12, QFont::Medium};
        case TextStyle::LabelSmall:
            return {11, QFont::Medium};
    }
    // Reached just by a value that matches no enumerator, such as a cast integer; it gets the same
    // font as BodyMedium. With no default label, compilers can warn when a new style lacks a case.
    return {14, QFont::Normal};
}

}  // namespace

QFont textFont(TextStyle style) {
    const Spec spec = specOf(style);
    QFont font;
    font.setPixelSize(spec.pixels);
    font.setWeight(spec.weight);
    // Only size and weight are set: the family is left to the application font.
    font.setResolveMask(QFont::SizeResolved | QFont::WeightResolved);
    return font;
}

void applyTextStyle(QWidget* widget, TextStyle style) {
    widget->setFont(textFont(style));
}

}  // namespace tavik::ui
