/*
 * Checks text lookup with its fallbacks and placeholders, the choice of the start language,
 * loading and switching, and the agreement of the shipped tables. Tests that need controlled
 * tables write them to a temporary folder, start the language layer on it with an in-memory store
 * for the remembered choice, and read the outcome through tr() and language(). That state is
 * shared by the whole process and outlives a test, so each test that reads it runs a start of its
 * own first. The choice of the start language is tested as a plain function, and the shipped
 * tables are read straight from the compiled-in assets.
 */
#include "tavik_messenger/l10n/l10n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using test::MemorySessionBackend;
using test::runTask;

// Language tables written to a folder of their own, so each test starts from tables it controls.
class Tables {
public:
    // EXPECT is used because ASSERT contains a return statement that a constructor does not
    // accept.
    Tables() { EXPECT_TRUE(dir_.isValid()); }

    // The bytes go out unchanged, so a test can plant broken JSON or invalid UTF-8. A failed
    // ASSERT leaves only this method, and the calling test carries on.
    void write(const std::string& code, const std::string& text) {
        QFile file(root() + "/" + QString::fromStdString(code) + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    void remove(const std::string& code) {
        QFile::remove(root() + "/" + QString::fromStdString(code) + ".json");
    }
    QString root() const { return dir_.path(); }

private:
    // The folder is deleted together with this object, so it has to live as long as a table may
    // still be loaded from it.
    QTemporaryDir dir_;
};

// Runs the start to its end before returning. A failure comes out of here as an exception, which
// the EXPECT_THROW checks rely on.
void start(std::shared_ptr<MemorySessionBackend> backend, std::vector<std::string> locales, QString root) {
    auto task = l10n::initializeLanguage(std::move(backend), std::move(locales), std::move(root));
    runTask(std::move(task));
}

void select(std::string code) {
    auto task = l10n::selectLanguage(std::move(code));
    runTask(std::move(task));
}

TEST(L10nTest, LooksUpThroughCurrentThenEnglishThenKeyAndFillsPlaceholders) {
    Tables tables;
    // English holds keys that German lacks, so the same table set covers both the direct hit and
    // the fallback. The "braces" text collects forms that are not placeholders: only digits
    // between the braces count.
    tables.write("en", R"({"greet": "Hello {0}", "only_en": "English {0}", "pair": "{0} and {1}",
                           "twice": "{0}+{0}", "braces": "{a} {} {0x} {-1} { 0} {0 } {0",
                           "padded": "{01}|{00}", "huge": "{99999999999999999999999999} {1}"})");
    tables.write("de", R"({"greet": "Hallo {0}", "pair": "{1} und {0}", "twice": "{0}·{0}"})");
    auto backend = std::make_shared<MemorySessionBackend>(std::string("de"));
    start(backend, {}, tables.root());
    ASSERT_EQ(l10n::language(), "de");

    struct Case {
        std::string key;
        std::vector<l10n::Arg> args;
        QString expected;
    };
    // An index without an argument stays visible: "{1} und {0}" with only "A" gives "{1} und A".
    // Leading zeros are read as a number, so "{01}|{00}" with a and b gives "b|a". An index too
    // large to match stays as written, and the scan goes on to fill the {1} behind it. An unknown
    // key serves as its own text and is filled as well.
    const Case cases[] = {
        {"greet", {"Ada"}, "Hallo Ada"},
        {"only_en", {"Text"}, "English Text"},
        {"nowhere", {}, "nowhere"},
        {"nowhere {0} {1}", {"x"}, "nowhere x {1}"},
        {"pair", {"A"}, "{1} und A"},
        {"pair", {}, "{1} und {0}"},
        {"twice", {5}, "5·5"},
        {"greet", {-42}, "Hallo -42"},
        {"braces", {"X"}, "{a} {} {0x} {-1} { 0} {0 } {0"},
        {"padded", {"a", "b"}, "b|a"},
        {"huge", {"a", "b"}, "{99999999999999999999999999} b"},
        // Inserted text is not searched again.
        {"pair", {"{1}", "{0}"}, "{0} und {1}"},
        {"greet", {"Ölçü"}, "Hallo Ölçü"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(l10n::tr(c.key, c.args), c.expected);
    }
}

TEST(L10nTest, ChoosesTheStartLanguage) {
    using Locales = std::vector<std::string>;
    struct Case {
        std::optional<std::string> remembered;
        Locales locales;
        std::string expected;
    };
    // A remembered code wins only if it matches a supported one exactly: "fr", "DE" and the empty
    // string all fall through to the locales. There the first supported entry wins, so uk beats
    // the later de. Only the part before "-" or "_" counts and it must match whole: "ru_RU" gives
    // ru, while "ukr" and "english" are passed over. English is the last resort.
    const Case cases[] = {
        {"de", {"uk-UA", "ru-RU"}, "de"},
        {"hi", {}, "hi"},
        {"fr", {"uk-UA"}, "uk"},
        {"DE", {}, "en"},
        {"", {"tr-TR"}, "tr"},
        {std::nullopt, {"fr-FR", "de-AT"}, "de"},
        {std::nullopt, {"fr-FR", "uk-UA", "de-DE"}, "uk"},
        {std::nullopt, {"fr-FR"}, "en"},
        {std::nullopt, {}, "en"},
        {std::nullopt, {"sr-Cyrl-RS", "ru_RU"}, "ru"},
        {std::nullopt, {"ukr", "english", "hi-IN"}, "hi"},
        {std::nullopt, {"de"}, "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered.value_or("<none>") + " / " + (c.locales.empty() ? "" : c.locales.front()));
        EXPECT_EQ(l10n::initialLanguage(c.remembered, c.locales), c.expected);
    }
}

TEST(L10nTest, StartsWithTheRememberedOrSystemLanguage) {
    Tables tables;
    tables.write("en", R"({"language": "Language"})");
    tables.write("ru", R"({"language": "Язык"})");
    tables.write("de", R"({"language": "Sprache"})");

    auto remembered = std::make_shared<MemorySessionBackend>(std::string("ru"));
    start(remembered, {"de-DE"}, tables.root());
    EXPECT_EQ(l10n::language(), "ru");
    EXPECT_EQ(l10n::tr("language"), "Язык");
    // Starting only reads the choice. Writing it back would turn a language taken from the system
    // into one the user seems to have picked.
    EXPECT_EQ(remembered->writes, 0);

    // An unreadable choice counts as none.
    auto unreadable = std::make_shared<MemorySessionBackend>(std::string("ru"));
    // The store still holds "ru", so ending up in German shows that the read failed and the system
    // locale decided.
    unreadable->failReads = true;
    start(unreadable, {"de-DE"}, tables.root());
    EXPECT_EQ(l10n::language(), "de");
    EXPECT_EQ(l10n::tr("language"), "Sprache");
}

TEST(L10nTest, StartFailsOnAMissingOrMalformedTable) {
    struct Case {
        const char* what;
        std::string en;
        std::optional<std::string> de;  // the system language's table; none = missing file
    };
    // The first four cases damage only the English table while the start language is German. They
    // must fail all the same, since English is the fallback for every lookup.
    const Case cases[] = {
        {"english not json", "{\"language\": ", R"({"language": "Sprache"})"},
        {"english not an object", R"(["Language"])", R"({"language": "Sprache"})"},
        {"english value not a string", R"({"language": 1})", R"({"language": "Sprache"})"},
        {"english nested object", R"({"language": {"text": "Language"}})", R"({"language": "Sprache"})"},
        {"start language missing", R"({"language": "Language"})", std::nullopt},
        {"start language not valid UTF-8", R"({"language": "Language"})", "{\"language\": \"\xff\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tables good;
        good.write("en", R"({"language": "Language"})");
        // A good start in each round sets a known state, against which the failed start can be
        // shown to have changed nothing.
        start(std::make_shared<MemorySessionBackend>(), {}, good.root());
        ASSERT_EQ(l10n::language(), "en");

        Tables bad;
        bad.write("en", c.en);
        // Without a German text no file is written at all, which makes the "missing" case.
        if (c.de) bad.write("de", *c.de);
        EXPECT_THROW(start(std::make_shared<MemorySessionBackend>(), {"de-DE"}, bad.root()), Error);
        EXPECT_EQ(l10n::language(), "en");
        EXPECT_EQ(l10n::tr("language"), "Language");
    }

    // An empty folder fails even with no locale given, because the English table is needed in any
    // case.
    Tables none;
    EXPECT_THROW(start(std::make_shared<MemorySessionBackend>(), {}, none.root()), Error);
}

TEST(L10nTest, SelectLanguageRemembersSwitchesAndNotifies) {
    Tables tables;
    tables.write("en", R"({"language": "Language", "only_en": "English"})");
    tables.write("tr", R"({"language": "Dil"})");
    auto backend = std::make_shared<MemorySessionBackend>();
    start(backend, {}, tables.root());

    std::vector<std::string> heard;
    // The slot looks the text up while it is being notified, so the list records which table was
    // in force at that moment. It holds a reference to a local, and the notifier outlives the
    // test, hence the disconnect at the end.
    const auto connection =
        QObject::connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged,
                         [&heard] { heard.push_back(l10n::tr("language").toStdString()); });
    select("tr");
    EXPECT_EQ(backend->value, std::optional<std::string>("tr"));
    EXPECT_EQ(l10n::language(), "tr");
    // Observers run after the switch, so what they rebuild is already in the new language.
    EXPECT_EQ(heard, std::vector<std::string>{"Dil"});
    EXPECT_EQ(l10n::tr("only_en"), "English");

    // A table is read once per run: the cached one still serves after its file is gone.
    select("en");
    // The Turkish table was loaded by the first selection. Switching to English in between makes
    // the second selection of Turkish a real change, which has to find its texts without the file.
    tables.remove("tr");
    select("tr");
    EXPECT_EQ(l10n::tr("language"), "Dil");
    EXPECT_EQ(heard, (std::vector<std::string>{"Dil", "Language", "Dil"}));
    QObject::disconnect(connection);
}

TEST(L10nTest, FailedSelectionChangesNothing) {
    Tables tables;
    tables.write("en", R"({"language": "Language"})");
    tables.write("uk", R"({"language": "Мова"})");
    auto backend = std::make_shared<MemorySessionBackend>();
    start(backend, {}, tables.root());
    int heard = 0;
    const auto connection =
        QObject::connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, [&heard] { ++heard; });

    // An unsupported code is refused with an ArgumentError of its own. ADD_FAILURE does not throw,
    // so the test goes on even if the code was accepted.
    try {
        select("fr");
        ADD_FAILURE() << "French was accepted";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "Unsupported language");
    }
    // A table that cannot be loaded, then a choice that cannot be stored.
    EXPECT_THROW(select("ru"), Error);
    backend->failWrites = true;
    // The Ukrainian table is there and valid, so this failure can only come from the store. The
    // checks below then require that a choice which was not stored is neither switched to nor
    // announced.
    EXPECT_THROW(select("uk"), std::runtime_error);

    EXPECT_EQ(l10n::language(), "en");
    EXPECT_EQ(l10n::tr("language"), "Language");
    EXPECT_EQ(backend->value, std::nullopt);
    EXPECT_EQ(heard, 0);

    // The queue is not held up by the failures.
    backend->failWrites = false;
    // The same selection that just failed now has to succeed, so a failure must not block later
    // ones.
    select("uk");
    EXPECT_EQ(l10n::tr("language"), "Мова");
    QObject::disconnect(connection);
}

// Collects the "{digits}" marks of a text: "{1} of {0}, {x}" gives {0} and {1}. As a set it
// ignores order and repetition, so a translation may move or repeat a placeholder but not drop or
// add one.
std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> found;
    // The search resumes one character after the brace and not after the match, so "{{0}" still
    // yields {0}.
    for (std::size_t i = text.find('{'); i != std::string::npos; i = text.find('{', i + 1)) {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        // The first condition rules out "{}" and the second an unclosed "{0" at the end of the
        // text. For "{12}" at position 0, j stops at 3 and the length is 4, which includes both
        // braces.
        if (j > i + 1 && j < text.size() && text[j] == '}') found.insert(text.substr(i, j + 1 - i));
    }
    return found;
}

TEST(L10nTablesTest, ShippedTablesAgreeOnKeysAndPlaceholders) {
    std::map<std::string, std::map<std::string, std::string>> tables;
    for (const auto& language : l10n::languages()) {
        SCOPED_TRACE(language.code);
        QFile file(QString(l10n::kAssetRoot) + "/" + language.code + ".json");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "not compiled in";
        const QByteArray bytes = file.readAll();
        const auto value =
            json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        ASSERT_TRUE(value.is_object());
        for (const auto& entry : value.get_object()) {
            ASSERT_TRUE(entry.value().is_string()) << entry.key();
            EXPECT_FALSE(entry.value().get_string().empty()) << entry.key();
            tables[language.code][std::string(entry.key())] = std::string(entry.value().get_string());
        }
    }
    // operator[] would create an empty table if English were not listed, so the emptiness check
    // must come before anything is compared with it.
    const auto& english = tables["en"];
    ASSERT_FALSE(english.empty());
    EXPECT_TRUE(english.contains("language"));
    EXPECT_TRUE(english.contains("language_error"));
    for (const auto& [code, table] : tables) {
        SCOPED_TRACE(code);
        std::set<std::string> keys, englishKeys;
        for (const auto& [key, text] : table) keys.insert(key);
        for (const auto& [key, text] : english) englishKeys.insert(key);
        // Whole sets are compared, so a missing key and a surplus one both fail and are printed.
        EXPECT_EQ(keys, englishKeys);
        for (const auto& [key, text] : table) {
            // A key that English lacks has already failed the comparison above. Without this test,
            // at() would throw and cut off the remaining tables.
            if (english.contains(key)) {
                EXPECT_EQ(placeholders(text), placeholders(english.at(key))) << key;
            }
        }
    }
}

}  // namespace
}  // namespace tavik
