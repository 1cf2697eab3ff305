#pragma once

// A most-N-characters rule for a text field, with the visible "n/N" counter under it. Characters are code
// points, so an emoji or a Devanagari letter counts as typed, not by its UTF-16 units. Input beyond the
// limit is refused where it is made: a keystroke in a full field does nothing, a paste keeps what fits at
// the cursor, and the text already there stays as it was. The counter follows every change.
//
//     auto* counter = limitCharacters(name, 80);   // put the returned label under the field

#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tavik::ui {

class TextField;

inline constexpr int kNameLimit = 80;

// The number of characters (code points) of `text`.
int characterCount(const QString& text);
// The first `limit` code points of `text`.
QString firstCharacters(const QString& text, int limit);

// What an edit from `before` to `after` leaves within `limit`: the part that the edit inserted is cut to
// what fits, the rest of `after` stays. `cursor` receives the position just after the kept insertion.
QString keepWithinLimit(const QString& before, const QString& after, int limit, int* cursor = nullptr);

// Installs the rule on `field` and returns its counter label (a muted, right-aligned label without parent).
QLabel* limitCharacters(TextField* field, int limit);
// The rule alone, for a field without a counter.
void limitCharacters(QLineEdit* edit, int limit);
// The rule on a text area; `counter`, when given, shows "n/N".
void limitCharacters(QPlainTextEdit* edit, int limit, QLabel* counter = nullptr);

}  // namespace tavik::ui
