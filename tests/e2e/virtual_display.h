#pragma once

// One Xvfb screen shared by every program of the test, and screenshots of it.

#include <QProcess>
#include <QString>

namespace tavik::e2e {

class VirtualDisplay {
public:
    ~VirtualDisplay();

    // Starts Xvfb on the first free display number, its messages in `log`; false when it does not come up.
    bool start(int width, int height, const QString& log);
    // ":N", for DISPLAY.
    const QString& name() const { return name_; }
    // Saves the whole screen as a PNG (ImageMagick's import); false when that failed.
    bool screenshot(const QString& path) const;

private:
    QProcess xvfb_;
    QString name_;
    QString log_;
};

}  // namespace tavik::e2e
