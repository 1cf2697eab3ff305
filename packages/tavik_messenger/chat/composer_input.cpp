#include "tavik_messenger/chat/composer_input.h"

#include <QMimeData>

namespace tavik {
namespace {

struct ImageType {
    const char* mediaType;
    const char* extension;
};

constexpr ImageType kImageTypes[] = {
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
};

}  // namespace

std::optional<InsertedImage> insertedImage(const QMimeData& data) {
    for (const ImageType& type : kImageTypes) {
        const QString mediaType = QString::fromLatin1(type.mediaType);
        if (!data.hasFormat(mediaType)) continue;
        QByteArray bytes = data.data(mediaType);
        if (bytes.isEmpty()) continue;
        return InsertedImage{std::move(bytes), QStringLiteral("clipboard.") + QLatin1String(type.extension)};
    }
    return std::nullopt;
}

ComposerInput::ComposerInput(QWidget* parent) : QPlainTextEdit(parent) {}

bool ComposerInput::canInsertFromMimeData(const QMimeData* source) const {
    if (source != nullptr && insertedImage(*source)) return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerInput::insertFromMimeData(const QMimeData* source) {
    if (source != nullptr) {
        if (auto image = insertedImage(*source)) {
            // Not text: the screen attaches it as a file, and the field keeps what was typed.
            emit imageInserted(image->bytes, image->name);
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

}  // namespace tavik
