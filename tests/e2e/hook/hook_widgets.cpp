/*
 * Inspects and operates the widgets of the running application from inside its own process.
 * Lookups by name and the lists of posts and names walk the widget tree afresh on each call, while
 * the other functions start from a widget the caller already holds. Nothing is cached, so a result
 * describes only the moment of the call, and returned widgets stay owned by the application. As
 * with all use of Qt widgets, the calls belong on the GUI thread.
 */
#include "hook_widgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavik::e2e {
namespace {

// Every widget of every top-level window, the windows themselves included.
std::vector<QWidget*> allWidgets() {
    std::vector<QWidget*> widgets;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        widgets.push_back(top);
        for (QWidget* child : top->findChildren<QWidget*>()) widgets.push_back(child);
    }
    return widgets;
}

bool takesText(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr;
}

// The property is the last resort; a widget without one gives an empty string.
QString textOf(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->toPlainText();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    // The App library's own painted texts (posts, elided titles) offer theirs as a property.
    return widget->property("text").toString();
}

// Compared by name through the meta-object, so this code does not need the class's header.
// Subclasses match too.
constexpr char kPostClass[] = "tavik::PostTextView";

}  // namespace

// A visible widget wins over a hidden one met earlier. Only when none is visible is the first
// hidden match returned, and null when the name is not found at all.
QWidget* findWidget(const QString& objectName) {
    QWidget* hidden = nullptr;
    for (QWidget* widget : allWidgets()) {
        if (widget->objectName() != objectName) continue;
        if (widget->isVisible()) return widget;
        if (hidden == nullptr) hidden = widget;
    }
    return hidden;
}

// The accessible name also finds buttons that show only an icon. The container must not be null.
QWidget* findButton(QWidget* container, const QString& text) {
    for (QAbstractButton* button : container->findChildren<QAbstractButton*>()) {
        if (button != nullptr && button->isVisible() &&
            (button->text() == text || button->accessibleName() == text))
            return button;
    }
    return nullptr;
}

// For a compound widget, such as an editable combo box, this is the first text field inside it. A
// widget without one is returned as it is, and null stays null.
QWidget* inputOf(QWidget* widget) {
    if (widget == nullptr || takesText(widget)) return widget;
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (takesText(child)) return child;
    }
    return widget;
}

// Visibility, enabled and checked state come from the widget itself, but the text comes from the
// input inside it. The widget must not be null.
QJsonObject stateOf(QWidget* widget) {
    QJsonObject state;
    state[QStringLiteral("visible")] = widget->isVisible();
    state[QStringLiteral("enabled")] = widget->isEnabled();
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    state[QStringLiteral("checked")] = button != nullptr && button->isChecked();
    state[QStringLiteral("text")] = textOf(inputOf(widget));
    return state;
}

QStringList shownPosts() {
    std::vector<std::pair<int, QString>> posts;
    for (QWidget* widget : allWidgets()) {
        if (!widget->inherits(kPostClass) || !widget->isVisible()) continue;
        posts.emplace_back(widget->mapToGlobal(QPoint(0, 0)).y(), textOf(widget));
    }
    // Tree order need not be screen order, so posts are sorted by the global y of their top edge;
    // those at equal height keep their tree order.
    std::stable_sort(posts.begin(), posts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    for (const auto& post : posts) texts << post.second;
    return texts;
}

// Reads column 0 of the top-level rows, including those scrolled out of sight. Null, a widget that
// is not an item view and a view without a model all give an empty list.
QStringList rowTitles(QWidget* view) {
    QStringList titles;
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (items == nullptr || items->model() == nullptr) return titles;
    const QAbstractItemModel* model = items->model();
    for (int row = 0; row < model->rowCount(); ++row) titles << model->index(row, 0).data().toString();
    return titles;
}

bool clickRow(QWidget* view, const QString& title) {
    auto* items = qobject_cast<QAbstractItemView*>(view);
    if (items == nullptr || items->model() == nullptr) return false;
    const QAbstractItemModel* model = items->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data().toString() != title) continue;
        // A row outside the visible area has a rectangle outside the viewport, and the click would
        // miss it. The click goes to the viewport because visualRect uses its coordinates. With
        // equal titles the first row is taken.
        items->scrollTo(index);
        QTest::mouseClick(items->viewport(), Qt::LeftButton, Qt::NoModifier,
                          items->visualRect(index).center());
        return true;
    }
    return false;
}

QStringList shownNames() {
    QStringList names;
    for (QWidget* widget : allWidgets()) {
        if (widget->isVisible() && !widget->objectName().isEmpty() &&
            !widget->objectName().startsWith(QLatin1String("qt_")))
            names << widget->objectName();
    }
    // A dialog with a parent is both a top-level window and a child of that parent, so the walk
    // meets it twice.
    names.removeDuplicates();
    return names;
}

}  // namespace tavik::e2e
