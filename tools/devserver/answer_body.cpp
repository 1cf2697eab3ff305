/*
 * Makes every item once to count the bytes, then makes each again when its piece is asked for.
 */
#include "devserver/answer_body.h"

namespace tavik::devserver {

AnswerBody::AnswerBody(QByteArray before, std::size_t count, Item item, QByteArray after)
    : before_(std::move(before)), count_(count), item_(std::move(item)), after_(std::move(after)) {
    // Each item is made once here to learn its length and dropped again.
    size_ = before_.size() + after_.size();
    // The extra byte is the comma that piece() adds: three items of 5 bytes count 5 + 6 + 6 = 17.
    for (std::size_t i = 0; i < count_; ++i) size_ += static_cast<qint64>(item_(i).size()) + (i > 0 ? 1 : 0);
}

QByteArray AnswerBody::piece(std::size_t index) const {
    if (index == 0) return before_;
    // With three items, index 0 is the text before, 1 to 3 the items and 4 this text; with none,
    // it is already index 1.
    if (index > count_) return after_;
    const std::string text = item_(index - 1);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()) + 1);
    if (index > 1) out += ',';
    out.append(text.data(), static_cast<qsizetype>(text.size()));
    return out;
}

std::string AnswerBody::text() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(size_));
    for (std::size_t i = 0; i < pieceCount(); ++i) {
        const QByteArray bytes = piece(i);
        out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return out;
}

}  // namespace tavik::devserver
