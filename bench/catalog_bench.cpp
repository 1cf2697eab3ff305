// The community catalogue with a server page of 5,000 records (titles and descriptions of ordinary
// length): time from the answer to the first painted page, and each keystroke of a search with its
// repaint, as the longest stall the window would see; plus the widgets the page holds and the resident
// memory before and after. A benchmark, not a test: it never fails on a figure.
//
//   catalog_bench [records]      (default 5000; QT_QPA_PLATFORM, else offscreen)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "support/fake_client_ports.h"
#include "support/run_task.h"
#include "tavik_messenger/communities/community_catalog_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/ui/theme.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// Answers the first catalogue page with `count` records; everything else is refused.
class CatalogServer : public MessageTransport {
public:
    explicit CatalogServer(int count) {
        bj::array list;
        for (int i = 0; i < count; ++i) {
            char id[33];
            std::snprintf(id, sizeof id, "%032x", i + 1);
            list.push_back(bj::object{
                {"id", id},
                {"type", i % 3 == 0 ? "channel" : "group"},
                {"title", "Community " + std::to_string(i) + (i % 7 == 0 ? " of gardeners" : " for readers")},
                {"description", "A place to talk about seeds, soil, books and everything in between, number " +
                                    std::to_string(i) + ". Be kind; no spam."},
                {"member_count", i * 13}});
        }
        page_ = bj::object{{"communities", std::move(list)}, {"next_cursor", "next"}, {"has_more", true}};
    }
    QCoro::Task<bj::object> request(std::string method, std::string path, std::optional<bj::value>) override {
        if (method != "GET" || path != "/api/v1/communities?after=") throw ApiException(404, "not_found");
        co_return page_;
    }
    bool syncMetadata() const override { return false; }

private:
    bj::object page_;
};

double ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    ui::installTheme(ui::Theme{});

    auto storage = std::make_shared<test::FakeClientStorage>();
    auto client = ReliableClient::create(storage, nullptr, nullptr, "me");
    test::runTask(client->load());
    auto directory = DirectoryController::create(client, std::make_shared<CatalogServer>(count));
    {
        // The program has painted before the catalogue opens: fonts and styles are loaded by then.
        auto warm = DirectoryController::create(client, std::make_shared<CatalogServer>(1));
        CommunityCatalogScreen page(warm);
        page.resize(900, 760);
        page.show();
        while (page.loading()) QCoreApplication::processEvents();
        const QPixmap shot = page.grab();
    }

    const double before = residentMb();
    QElapsedTimer timer;
    timer.start();
    auto page = std::make_unique<CommunityCatalogScreen>(directory);
    page->resize(900, 760);
    page->show();
    while (page->loading()) QCoreApplication::processEvents();
    const double loaded = ms(timer);
    timer.restart();
    const QPixmap first = page->grab();
    const double painted = ms(timer);
    std::printf("%zu records: page built and the answer taken in %.1f ms (the bench's transport copies the "
                "answer), first paint %.1f ms; widgets on the page %lld; resident %.1f -> %.1f MB\n",
                page->items().size(), loaded, painted, static_cast<long long>(page->findChildren<QWidget*>().size()),
                before, residentMb());

    auto* search = page->findChild<QLineEdit*>(QStringLiteral("catalogSearch.input"));
    if (search == nullptr) return 1;
    // Typing "gardeners 42", then deleting it again: each step with its repaint.
    const QString query = QStringLiteral("gardeners 42");
    std::vector<double> steps;
    for (int i = 1; i <= query.size(); ++i) {
        timer.restart();
        search->setText(query.left(i));
        const QPixmap shot = page->grab();
        steps.push_back(ms(timer));
    }
    for (int i = static_cast<int>(query.size()) - 1; i >= 0; --i) {
        timer.restart();
        search->setText(query.left(i));
        const QPixmap shot = page->grab();
        steps.push_back(ms(timer));
    }
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("search, %zu keystrokes with repaint: median %.2f ms, worst %.2f ms (budget: no stall over 50 ms)\n",
                steps.size(), sorted[sorted.size() / 2], sorted.back());
    return 0;
}
