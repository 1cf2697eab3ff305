// The chat lists with 5,000 chats in a DirectoryController: time to build each list and paint it the first
// time (an offscreen grab), and the time of one update() after one row changed (its unread count). Prints
// medians; a benchmark, not a test: it never fails on a figure.
//
//   chat_list_bench [samples]      (default 7; QT_QPA_PLATFORM, else offscreen)

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmap>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/fake_client_ports.h"
#include "support/run_task.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/directory/directory_view.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_velmo/velmo_directory.h"
#include "tavik_velmo/velmo_theme.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// Builds one account of synthetic chats in fake storage, loads it through a real client, and times
// two list widgets on the same directory. Control runs from seeded(), which fills and loads the
// account, through a first read of the directory and of the bare rows, to measure(), which builds,
// paints and updates a fresh widget for each sample. Both measure() runs share the directory and
// the nextRead counter, so each sample marks a chat that no earlier sample touched. Times are in
// milliseconds, and the medians need at least one sample.
constexpr int kChats = 5000;

class NoServer : public MessageTransport {
public:
    QCoro::Task<bj::object> request(std::string, std::string, std::optional<bj::value>) override {
        throw ApiException(404, "not_found");
        // Never reached, but a co_return makes this function a coroutine, so the exception travels
        // in the task to whoever awaits it instead of leaving the call itself.
        co_return bj::object{};
    }
    bool syncMetadata() const override { return false; }
};

std::string chatId(int i) {
    // 32 hex digits and the terminating zero. The number is i + 1, so chat 0 ends in 1 and chat
    // 255 ends in 100, with zeros in front.
    char text[33];
    std::snprintf(text, sizeof text, "%032x", i + 1);
    return text;
}

// 5,000 direct chats, a tenth of them with contacts, each with one message from its peer (so each has one
// unread), every 50th pinned.
std::shared_ptr<DirectoryController> seeded(std::shared_ptr<ReliableClient>& client) {
    bj::object chats, contacts, pinned;
    bj::array messages;
    for (int i = 0; i < kChats; ++i) {
        const std::string id = chatId(i);
        const std::string peer = "user" + std::to_string(i);
        // Even chats have an empty title and odd ones "Chat i". Every contact falls on an even i,
        // so chat 10 has no title but its peer has the contact name "Person 10".
        chats[id] = bj::object{{"id", id}, {"mode", i % 3 == 0 ? "dh" : "cloud"}, {"creator_id", "me"},
                               {"peer_id", peer}, {"title", i % 2 ? "Chat " + std::to_string(i) : ""}};
        if (i % 10 == 0) contacts[peer] = "Person " + std::to_string(i);
        // Pins are keyed by "@" and the chat id, the same form of key that measure() passes to
        // markRead().
        if (i % 50 == 0) pinned["@" + id] = true;
        messages.push_back(bj::object{{"id", "m" + std::to_string(i)},
                                      {"sequence", i + 1},
                                      {"sender_id", peer},
                                      {"recipient_id", "me"},
                                      {"chat_id", id},
                                      {"content", bj::object{{"version", 1},
                                                             {"content_type", "text/plain; charset=utf-8"},
                                                             {"body", "aGk="},
                                                             {"transforms", bj::array{}}}}});
    }
    bj::object module{{"chats", chats}, {"contacts", contacts}, {"pinned", pinned}};
    // The cursor equals the sequence of the last message: i + 1 reaches 5000 at i = 4999.
    bj::object document{{"version", 1},   {"cursor", kChats},    {"outbox", bj::array{}},
                        {"messages", messages}, {"user_id", "me"}, {"modules", bj::object{{"directory-v1", module}}}};
    auto storage = std::make_shared<test::FakeClientStorage>();
    // The document must be in storage before load() runs, since the client reads its state from
    // there.
    storage->stored = json::compact(document);
    client = ReliableClient::create(storage, nullptr, nullptr, "me");
    test::runTask(client->load());
    return DirectoryController::create(client, std::make_shared<NoServer>());
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 yields 3. An empty vector is not allowed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// One entry per sample in each vector. updateOnly stops before the repaint, while update runs on
// through it.
struct Figures {
    std::vector<double> build, paint, update, updateOnly, unchanged, directoryReread;
};

// make returns a new widget that measure() owns and deletes at the end of the sample, so each
// build starts from nothing. nextRead is a reference because the second run must go on where the
// first stopped: with 7 samples the first marks chats 2500 to 2506 and the second 2507 to 2513.
// Both runs together must stay within 2,500 samples to remain among the seeded chats.
void measure(const char* name, const std::function<DirectoryList*(const DirectoryActions&)>& make,
             DirectoryController& directory, int samples, int& nextRead) {
    Figures f;
    DirectoryActions actions;
    actions.directory = &directory;
    for (int s = 0; s < samples; ++s) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<DirectoryList> list(make(actions));
        list->resize(480, 900);
        f.build.push_back(ms(timer));
        timer.restart();
        const QPixmap first = list->grab();
        f.paint.push_back(ms(timer));

        timer.restart();
        // Same actions and an unchanged directory, so this is the cost of an update that finds
        // nothing to do.
        list->update(actions);
        f.unchanged.push_back(ms(timer));

        // One row's unread count changes: the directory re-reads its state once (outside the list's
        // figure), then the list's update() takes the change.
        const std::string key = "@" + chatId(2500 + nextRead++);
        // Runs to its end before the timer restarts, so marking the chat read is in none of the
        // figures.
        test::runTask(directory.markRead(key));
        timer.restart();
        directory.chats();
        directory.chatByKey();
        f.directoryReread.push_back(ms(timer));
        timer.restart();
        list->update(actions);
        f.updateOnly.push_back(ms(timer));
        // The timer is not restarted here, so the next figure holds the list's update and this
        // repaint together.
        const QPixmap after = list->grab();
        f.update.push_back(ms(timer));
    }
    std::printf("%-16s build %7.2f ms  first paint %7.2f ms  update after one row changed %6.2f ms (with the "
                "repaint %6.2f ms)  update with nothing changed %6.3f ms  directory re-read %6.2f ms\n",
                name, median(f.build), median(f.paint), median(f.updateOnly), median(f.update),
                median(f.unchanged), median(f.directoryReread));
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin. A platform
    // already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number becomes 0 and is raised to 1, which keeps every vector given to
    // median() non-empty.
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    std::shared_ptr<ReliableClient> client;
    QElapsedTimer timer;
    timer.start();
    // The span covers generating and serialising the JSON as well as the client's load.
    auto directory = seeded(client);
    const double load = ms(timer);
    timer.restart();
    const auto rows = directory->chats();
    // Read here too, so that the row timings below do not pay for the directory's first read.
    directory->chatByKey();
    const double firstRead = ms(timer);
    std::printf("%d chats: account load %.1f ms, first chat list read by the directory %.1f ms (%zu rows)\n",
                kChats, load, firstRead, rows->size());

    // The rows alone, as each list computes them from the directory.
    for (int i = 0; i < 2; ++i) {
        // Two passes, so a cost paid only on the first call shows as a difference between the two
        // printed lines.
        timer.restart();
        const auto plain = DirectoryView::chatRows(*directory, "", false);
        const double plainMs = ms(timer);
        timer.restart();
        const auto edition = velmo::VelmoDirectory::chatRows(*directory, "", false);
        std::printf("rows: plain %.2f ms, edition %.2f ms (%zu)\n", plainMs, ms(timer), plain.size() + edition.size());
    }

    int nextRead = 0;
    ui::installTheme(ui::Theme{});
    measure("DirectoryView", [](const DirectoryActions& a) -> DirectoryList* { return new DirectoryView(a, {}); },
            *directory, samples, nextRead);
    // Switched before the second list is built, so each widget is created and painted under its
    // own theme.
    ui::installTheme(velmo::velmoTheme());
    measure("VelmoDirectory", [](const DirectoryActions& a) -> DirectoryList* { return new velmo::VelmoDirectory(a); },
            *directory, samples, nextRead);
    return 0;
}
