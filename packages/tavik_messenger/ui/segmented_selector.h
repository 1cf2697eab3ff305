#pragma once

// A row of segments of which exactly one is chosen (Material's segmented button, without check marks). Each
// segment has a value the screen knows it by; its button is named "<selector name>.<value>".
//
//     auto* mode = new SegmentedSelector(this);
//     mode->setObjectName("mode");
//     mode->setSegments({{"login", tr("s032")}, {"register", tr("s033")}, {"token", tr("s034")}});
//     connect(mode, &SegmentedSelector::chosen, this, &ConnectScreen::chooseMode);

#include <QString>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QToolButton;

namespace tavik::ui {

class SegmentedSelector : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString value;
        QString text;
        bool enabled = true;
    };

    explicit SegmentedSelector(QWidget* parent = nullptr);

    // Replaces the segments; the first enabled one is chosen unless `value()` is still among them.
    void setSegments(const std::vector<Segment>& segments);
    void setSegmentText(const QString& value, const QString& text);
    void setSegmentEnabled(const QString& value, bool enabled);
    // Chooses without telling `chosen` (the screen sets its own state).
    void setValue(const QString& value);
    QString value() const;
    QToolButton* button(const QString& value) const;

signals:
    // The user chose another segment.
    void chosen(const QString& value);

private:
    void nameButtons();

    QHBoxLayout* row_;
    QButtonGroup* group_;
    std::vector<QToolButton*> buttons_;
};

}  // namespace tavik::ui
