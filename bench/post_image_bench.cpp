// First frame of a 4000 x 4000 JPEG post image: from the bytes in hand to the decoded preview painted on
// screen (an ImageFrame in a shown window, decoded on a worker at the preview width), beside
//   fetched: the same with the bytes first fetched through the post image's bounded fetch from a local
//            HTTP server (loopback, so it shows our overhead, not a network);
//   naive:   QImage::fromData of the full picture and a scaled pixmap on the event loop, the way that would
//            stall the window;
// and the longest the event loop went without turning while our decode ran (budget 16 ms). A benchmark: it
// prints figures and never fails on them.
//
//   post_image_bench [runs]     (default 10; QT_QPA_PLATFORM, else offscreen)

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/media/bounded_image.h"
#include "tavik_messenger/media/image_frame.h"
#include "tavik_messenger/media/post_image.h"
#include "tavik_messenger/media/raster_image.h"
#include "tavik_messenger/media/remote_fetch.h"
#include "tavik_messenger/media/scripted_http_server.h"

namespace {

using namespace tavik;

QByteArray photo() {
    QImage image(4000, 4000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 4000);
    sky.setColorAt(0, QColor(0x2c, 0x53, 0xd0));
    sky.setColorAt(1, QColor(0xf6, 0xc1, 0x77));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator random(7);
    for (int i = 0; i < 3000; ++i) {
        p.setBrush(QColor::fromRgb(random.generate() | 0xFF000000));
        p.setPen(Qt::NoPen);
        const int x = random.bounded(4000), y = random.bounded(4000), r = 5 + random.bounded(60);
        p.drawEllipse(QPoint(x, y), r, r);
    }
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 85);
    return out;
}

struct Run {
    double firstFrameMs = 0;
    double stallMs = 0;
};

// Shows a frame for the bytes and waits for the first paint after its pixels arrived.
class Probe : public QWidget {
public:
    QElapsedTimer clock;
    double paintedAt = -1;
    ImageFrame* frame = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == frame && event->type() == QEvent::Paint && frame->decoded() && paintedAt < 0) {
            paintedAt = clock.nsecsElapsed() / 1e6;
        }
        return false;
    }
};

Run firstFrame(const QByteArray& bytes, QWidget* window) {
    Probe probe;
    // The longest gap between turns of the event loop while the decode runs.
    double stall = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        stall = std::max(stall, tick.nsecsElapsed() / 1e6);
        tick.restart();
    });
    auto* layout = window->layout();
    probe.clock.start();
    probe.frame = new ImageFrame(bytes);
    probe.frame->installEventFilter(&probe);
    layout->addWidget(probe.frame);
    tick.restart();
    beat.start();
    test::waitUntil([&] { return probe.paintedAt >= 0; }, std::chrono::seconds(30));
    beat.stop();
    Run run{probe.paintedAt, stall};
    delete probe.frame;
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    const QByteArray jpeg = photo();
    const auto size = rasterDimensions(jpeg);
    std::printf("image: %lld x %lld JPEG, %lld bytes\n", size ? size->first : 0, size ? size->second : 0,
                static_cast<long long>(jpeg.size()));

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(12, 12, 12, 12);
    window.resize(384, 500);
    window.show();
    test::waitUntil([&] { return window.isVisible(); }, std::chrono::seconds(5));

    std::vector<double> frames, stalls, fetched, naive, decodeOnly;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QImage preview = bounded_image::decode(jpeg, kPreviewWidth);
        decodeOnly.push_back(clock.nsecsElapsed() / 1e6);
        if (i == 0) std::printf("preview decoded at %d x %d\n", preview.width(), preview.height());
    }
    firstFrame(jpeg, &window);  // warm-up: plugin loading, thread pool
    for (int i = 0; i < runs; ++i) {
        const Run run = firstFrame(jpeg, &window);
        frames.push_back(run.firstFrameMs);
        stalls.push_back(run.stallMs);
    }

    test::ScriptedHttpServer server;
    server.route = [&](const QByteArray&) { return test::ScriptedAnswer::ok(jpeg); };
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto fetching = PostImage::fetchUrl(std::make_shared<RemoteFetch>(), server.url("/photo.jpg"));
        const QByteArray bytes = test::runTask(std::move(fetching));
        const double fetchMs = clock.nsecsElapsed() / 1e6;
        fetched.push_back(fetchMs + firstFrame(bytes, &window).firstFrameMs);
    }

    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QImage full = QImage::fromData(jpeg);
        const QPixmap shown = QPixmap::fromImage(full.scaledToWidth(kPreviewWidth, Qt::SmoothTransformation));
        naive.push_back(clock.nsecsElapsed() / 1e6);
        if (shown.isNull()) std::printf("naive decode failed\n");
    }

    std::printf("first frame (bytes -> painted preview), median of %d: %.1f ms (min %.1f, max %.1f)\n", runs,
                median(frames), *std::min_element(frames.begin(), frames.end()),
                *std::max_element(frames.begin(), frames.end()));
    std::printf("of which the bounded decode alone, median: %.1f ms\n", median(decodeOnly));
    std::printf("longest event-loop stall meanwhile, median: %.1f ms (worst %.1f; budget 16 ms)\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    std::printf("fetched over loopback + first frame, median: %.1f ms\n", median(fetched));
    std::printf("naive full decode + scale on the event loop, median: %.1f ms (all of it a stall)\n",
                median(naive));
    return 0;
}
