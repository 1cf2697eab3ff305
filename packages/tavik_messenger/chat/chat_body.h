#pragma once

// The chat screen's layout area: from 850 logical pixels of its own width the chat list (300 wide), a 1-px
// divider and, on the right, the open conversation or a centred hint while the list is in front; below that
// width one of the two alone. Its own width decides, not the window's, so a call panel or a frame around it
// cannot make the panes overflow.
//
// Object names: "chatBody", "chatBody.divider", "chatBody.placeholder"; the panes keep their own.

#include <QWidget>

class QLabel;

namespace tavik {

class ChatBody : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTwoPaneWidth = 850;
    static constexpr int kListWidth = 300;

    explicit ChatBody(QWidget* parent = nullptr);

    // Takes ownership; 300 px wide in two-pane mode. A list set before is deleted.
    void setListPane(QWidget* list);
    // Takes ownership. A conversation set before is deleted; null leaves the pane empty.
    void setConversation(QWidget* conversation);
    void setListShown(bool shown);
    bool listShown() const { return listShown_; }

    bool twoPanes() const;
    // A width that is not a number counts as narrow.
    static bool twoPanesFor(double width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    void retranslate();

    QWidget* list_ = nullptr;
    QWidget* conversation_ = nullptr;
    QWidget* divider_;
    QLabel* placeholder_;
    bool listShown_ = true;
};

}  // namespace tavik
