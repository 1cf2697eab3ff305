#pragma once

// The chat screen's commands as the edition's app bar receives them: icon buttons and at most one popup
// menu of string values. The edition decides how to show them (the Velmo edition lists them in a sheet).

#include <QString>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tavik {

// A command button. Without `onPressed` it is shown disabled.
struct IconAction {
    std::string icon;  // Material icon name
    QString tooltip;
    std::function<void()> onPressed;
};

// An entry of a popup menu; `checkable` entries show `checked` as a check box.
struct MenuItem {
    QString value;
    QString text;
    bool checkable = false;
    bool checked = false;
};

// A separator or another non-string entry: lists of entries may hold them, they are not choices.
struct MenuDivider {};

using MenuEntry = std::variant<MenuItem, MenuDivider>;

// A popup menu of string values. Its entries are built when it is shown, for the state of that moment.
struct MenuAction {
    std::string icon = "more_vert";
    QString tooltip;
    bool enabled = true;
    std::function<std::vector<MenuEntry>()> items;
    std::function<void(const QString& value)> onSelected;
};

using AppBarAction = std::variant<IconAction, MenuAction>;

}  // namespace tavik
