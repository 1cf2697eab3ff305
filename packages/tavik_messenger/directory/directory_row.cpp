#include "tavik_messenger/directory/directory_row.h"

#include <QTextBoundaryFinder>

namespace tavik {

QString directory_row::firstGrapheme(const QString& text) {
    if (text.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}

}  // namespace tavik
