#pragma once

// Hands freed heap memory back to the system once a burst of work has freed a good deal of it. glibc only
// gives back the top of its heaps by itself: pages freed between live blocks (a synchronisation's pages,
// replaced document versions, closed screens) otherwise stay resident for the life of the program.

#include <QObject>
#include <QTimer>

#include <cstddef>

namespace tavik::runner {

class HeapTrimmer : public QObject {
    Q_OBJECT
public:
    explicit HeapTrimmer(QObject* parent = nullptr);

private:
    void check();

    QTimer timer_;
    std::size_t freeAfterTrim_ = 0;
};

}  // namespace tavik::runner
