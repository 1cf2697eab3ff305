#pragma once

// A most-N-characters rule for a text field, with the visible "n/N" counter under it. Characters are code
// points, so an emoji or a Devanagari letter counts as typed, not by its UTF-16 units. Text beyond the
// limit (typed or pasted) is cut off at once; the counter follows every change.
//
//     auto* counter = limitCharacters(name, 80);   // put the returned label under the field

#include <QString>

class QLabel;

namespace tavik::ui {

class TextField;

inline constexpr int kNameLimit = 80;

// The first `limit` code points of `text`.
QString firstCharacters(const QString& text, int limit);
// Installs the rule on `field` and returns its counter label (a muted, right-aligned label without parent).
QLabel* limitCharacters(TextField* field, int limit);

}  // namespace tavik::ui
