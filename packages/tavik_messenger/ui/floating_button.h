#pragma once

// A small floating action button over scrolling content (jump to the end): an icon on the primary container,
// raised with a shadow, so that it reads as a button on any background. `tooltip` is also its accessible name.

#include <QString>

#include <string_view>

class QToolButton;
class QWidget;

namespace tavik::ui {

inline constexpr int kFloatingButtonSize = 40;

QToolButton* makeFloatingButton(std::string_view icon, const QString& tooltip, QWidget* parent = nullptr);

}  // namespace tavik::ui
