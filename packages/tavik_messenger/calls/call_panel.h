#pragma once

// The call bar above the chat screen's content: the tracked call's state, peer and protection, the error
// text, and accept, verify, mute, end and close. It follows the controller and changes it only through its
// operations.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QToolButton;

namespace tavik {

class CallController;

class CallPanel : public QWidget {
    Q_OBJECT
public:
    // `onVerify` opens the key dialog for the call's peer; without it there is no verify control.
    CallPanel(std::shared_ptr<CallController> controller, std::function<void()> onVerify,
              QWidget* parent = nullptr);
    ~CallPanel() override;

    // Brings the widgets in line with the controller.
    void refresh();

private:
    std::shared_ptr<CallController> controller_;
    std::function<void()> onVerify_;
    std::uint64_t listener_ = 0;
    QLabel* headline_;
    QLabel* protection_;
    QLabel* error_;
    QPushButton* accept_;
    QPushButton* verify_;
    QToolButton* mute_;
    QPushButton* end_;
    QPushButton* close_;
};

}  // namespace tavik
