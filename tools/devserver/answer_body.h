#pragma once

// The body of an answer too large to be held whole for a slow client: a fixed text before, items made one at
// a time when their turn comes, and a fixed text after. Items are made from the server's state each time
// they are asked for, and the same text each time, so that the size is known before the first byte goes out.

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <string>

namespace tavik::devserver {

class AnswerBody {
public:
    using Item = std::function<std::string(std::size_t index)>;

    AnswerBody(QByteArray before, std::size_t count, Item item, QByteArray after);

    qint64 size() const { return size_; }
    // The text before, each item (with the comma before it from the second on), the text after.
    std::size_t pieceCount() const { return count_ + 2; }
    QByteArray piece(std::size_t index) const;
    // Every piece in one text.
    std::string text() const;

private:
    QByteArray before_;
    std::size_t count_;
    Item item_;
    QByteArray after_;
    qint64 size_ = 0;
};

}  // namespace tavik::devserver
