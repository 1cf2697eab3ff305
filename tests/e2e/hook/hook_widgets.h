#pragma once

// What the test hook reads from and finds among the program's widgets. Everything goes through Qt's own
// classes and meta-object system: the App library exports nothing but its entry point.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tavik::e2e {

// The widget with this object name in any top-level window, a shown one before a hidden one; null when
// none has the name.
QWidget* findWidget(const QString& objectName);

// The shown button inside `container` that reads `text` (its text or accessible name), as a person picks a
// menu's entry; null when none does.
QWidget* findButton(QWidget* container, const QString& text);

// The widget an input goes to: the widget itself when it takes text, else its first text-taking descendant
// (the line edit inside a labelled field).
QWidget* inputOf(QWidget* widget);

// {"visible", "enabled", "checked", "text"} of the widget; text as shown (line edits, text edits, labels,
// buttons, and the App library's painted texts).
QJsonObject stateOf(QWidget* widget);

// The texts of the posts of the open conversation that are laid out now, top to bottom.
QStringList shownPosts();

// The titles of an item view's rows, in order.
QStringList rowTitles(QWidget* view);
// Clicks the row whose title is `title`; false when no row has it.
bool clickRow(QWidget* view, const QString& title);

// The object names of the shown widgets, for a failing test to tell what was on screen.
QStringList shownNames();

}  // namespace tavik::e2e
