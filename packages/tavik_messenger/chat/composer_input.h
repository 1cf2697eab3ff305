#pragma once

// The composer's text field. Image content inserted into it (dropped, or pasted through its own menu) is not
// turned into text: PNG, JPEG and WebP bytes are handed out through imageInserted() with the name they go
// out under ("clipboard.png", "clipboard.jpg", "clipboard.webp").

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>

#include <optional>

class QMimeData;

namespace tavik {

struct InsertedImage {
    QByteArray bytes;
    QString name;
};

// The first accepted image type of `data` that carries bytes; none otherwise.
std::optional<InsertedImage> insertedImage(const QMimeData& data);

class ComposerInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerInput(QWidget* parent = nullptr);

signals:
    void imageInserted(const QByteArray& bytes, const QString& name);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

}  // namespace tavik
