#pragma once

// The Velmo edition's app bar of the main screen: a back button (only off the root view), the title (20 px,
// bold, one line, elided) over the subtitle (small label, one line, elided), and one menu button that opens
// the actions sheet with every command. The commands never appear in the bar itself.
//
// Object names: "appBar.back", "appBar.title", "appBar.subtitle", "appBar.menu".

#include <QWidget>

#include "tavik_messenger/presentation/messenger_presentation.h"

class QToolButton;

namespace tavik::ui {
class ElidedLabel;
}

namespace tavik::velmo {

class VelmoAppBar : public QWidget {
    Q_OBJECT
public:
    explicit VelmoAppBar(const AppBarRequest& request, QWidget* parent = nullptr);

    // Takes the request's titles and actions; false (and nothing changed) when it would need a back button
    // it lacks or has one it should not.
    bool update(const AppBarRequest& request);

    // Opens the actions sheet as the menu button does.
    void openActions();

private:
    void showTitles();
    void retranslate();

    AppBarRequest request_;
    QToolButton* back_ = nullptr;
    ui::ElidedLabel* title_;
    ui::ElidedLabel* subtitle_;
    QToolButton* menu_;
};

}  // namespace tavik::velmo
