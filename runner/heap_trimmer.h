#pragma once

// Hands freed heap memory back to the system after the heap has been busy. glibc only gives back the top of
// its heaps by itself: pages freed between live blocks (a synchronisation's pages, replaced document
// versions, closed screens) otherwise stay resident for the life of the program.

#include <QObject>
#include <QTimer>

#include <cstddef>

namespace tavik::runner {

// Decides when to trim from the heap's free total, looked at now and then. Freeing that follows reuse of
// freed space (a screen opened into the holes of the last one, then closed) leaves the free total near
// where it was, yet the pages it passed through are resident again; so every movement of the free total
// counts, not only its growth.
class TrimPolicy {
public:
    static constexpr std::size_t kMovement = 256 * 1024;

    // The free total now; true when enough has moved since the last trim to trim again.
    bool observe(std::size_t freeBytes);

private:
    std::size_t last_ = 0;
    std::size_t moved_ = 0;
};

class HeapTrimmer : public QObject {
    Q_OBJECT
public:
    explicit HeapTrimmer(QObject* parent = nullptr);

private:
    void check();

    QTimer timer_;
    TrimPolicy policy_;
};

}  // namespace tavik::runner
