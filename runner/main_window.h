#pragma once

#include <QMainWindow>

namespace tavik::runner {

// The program's one window; the app fills it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace tavik::runner
