// Every text the app shows is read here: the string literals of its QML, of the *copy files and
// of the help, and the policy texts as this build shows them. None may name a product that
// exists only on Apple's systems, unless it is a stored or wire value on the short list below.

#include "chatviews/policycopy.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <set>

namespace {

using pellix::chatviews::PolicyCopy;

const QRegularExpression &appleNames() {
    static const QRegularExpression re(QStringLiteral(
        R"(\b(?:Apple Intelligence|Image Playground|Siri|iCloud|Touch ID|Face ID|macOS|AirDrop|Core ML|Finder|Mac|iPhone|iPad)\b)"));
    return re;
}

// Reviewed values that name one on purpose: file (relative to the source root) and the literal.
// Each must still be present, so a stale entry fails too.
const std::set<std::pair<QString, QString>> &allowed() {
    static const std::set<std::pair<QString, QString>> list{
        // The platform of another of the person's devices, named as that device's own label.
        {QStringLiteral("PellixCore/syncservice/synccopy.cpp"), QStringLiteral("The other version came from a Mac.")},
        {QStringLiteral("PellixCore/syncservice/synccopy.cpp"), QStringLiteral("The other version came from an iPhone.")},
        {QStringLiteral("PellixCore/cloudagents/agentscopy.cpp"), QStringLiteral("Mac")},
        // The same label, and the agents guide's phone wording (this build passes the desktop).
        {QStringLiteral("PellixCore/cloudagents/agentscopy.cpp"), QStringLiteral("iPhone or iPad")},
        // Work's guide for a device that only follows runs; this build always passes the desktop.
        {QStringLiteral("PellixCore/workruntime/workcopy.cpp"),
         QStringLiteral("On your iPhone or iPad you only follow runs and answer approvals. Approve or Deny sends a small "
                        "encrypted answer that your computer checks against its own waiting approval before doing "
                        "anything; if your computer is asleep it waits, for up to a day. Nothing runs on this device.")},
        // The phone engine's consent, which this computer never shows (it has no such engine).
        {QStringLiteral("PellixCore/includedai/includedaicopy.cpp"),
         QStringLiteral("To write a reply, Pellix Included sends the text of this conversation to Apple's Private "
                        "Cloud Compute, the servers behind Apple Intelligence. Apple's own privacy terms apply to it.")}};
    return list;
}

struct Literal {
    QString file;
    QString text;
    int line = 0;
};

// String literals of QML (double or single quoted) or C++ (adjacent pieces joined, raw strings
// read whole), with comments skipped.
std::vector<Literal> literals(const QString &file, const QString &source, bool cpp) {
    std::vector<Literal> out;
    const qsizetype n = source.size();
    int line = 1;
    QString pending;
    int pendingLine = 0;
    bool open = false;
    const auto flush = [&] {
        if (open) out.push_back({file, pending, pendingLine});
        pending.clear();
        open = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = source[i];
        if (c == QLatin1Char('\n')) ++line;
        if (c == QLatin1Char('/') && i + 1 < n && source[i + 1] == QLatin1Char('/')) {
            while (i < n && source[i] != QLatin1Char('\n')) ++i;
            ++line;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && source[i + 1] == QLatin1Char('*')) {
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += int(QStringView(source).mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop - 1;
            continue;
        }
        if (cpp && c == QLatin1Char('R') && i + 2 < n && source[i + 1] == QLatin1Char('"')) {
            const qsizetype paren = source.indexOf(QLatin1Char('('), i + 2);
            const QString close = QLatin1Char(')') + source.mid(i + 2, paren - i - 2) + QLatin1Char('"');
            const qsizetype end = source.indexOf(close, paren);
            if (!open) pendingLine = line;
            open = true;
            pending += source.mid(paren + 1, end - paren - 1);
            line += int(QStringView(source).mid(i, end - i).count(QLatin1Char('\n')));
            i = end + close.size() - 1;
            continue;
        }
        const bool quote = c == QLatin1Char('"') || (!cpp && c == QLatin1Char('\''));
        if (cpp && c == QLatin1Char('\'')) {  // a character literal
            i += source[i + 1] == QLatin1Char('\\') ? 3 : 2;
            continue;
        }
        if (quote) {
            if (!cpp || !open) flush();
            if (!open) pendingLine = line;
            open = true;
            for (++i; i < n && source[i] != c; ++i) {
                if (source[i] == QLatin1Char('\\') && i + 1 < n) {
                    pending += source[++i];
                    continue;
                }
                pending += source[i];
            }
            continue;
        }
        if (!c.isSpace() && open) flush();
    }
    flush();
    return out;
}

std::vector<Literal> shownSourceTexts() {
    const QString root = QStringLiteral(PELLIX_SOURCE_DIR);
    std::vector<Literal> all;
    for (const char *folder : {"PellixCore", "Pellix_Mac"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            const QString name = it.fileName();
            const bool qml = name.endsWith(QLatin1String(".qml"));
            // The account tier's feature list is a table of shown texts too.
            const bool copy = name.endsWith(QLatin1String("copy.h")) || name.endsWith(QLatin1String("copy.cpp")) ||
                              name == QLatin1String("plusfeatures.cpp");
            const bool help = relative.startsWith(QLatin1String("Pellix_Mac/help/")) &&
                              (name.endsWith(QLatin1String(".cpp")) || name.endsWith(QLatin1String(".h")));
            // The policy texts have a phone wording this build never shows: read through their API below.
            if (name.startsWith(QLatin1String("policycopy."))) continue;
            if (!qml && !copy && !help) continue;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            const auto found = literals(relative, QString::fromUtf8(file.readAll()), !qml);
            all.insert(all.end(), found.begin(), found.end());
        }
    }
    return all;
}

// What the policy texts say on this system (the desktop platform); the two phone-only constants
// are never shown here.
std::vector<std::pair<const char *, QString>> policyTexts() {
    using P = PolicyCopy;
    const auto m = P::Platform::mac;
    return {{"readingAndSettings", P::readingAndSettings(m)},
            {"tipReadingAndSettings", P::tipReadingAndSettings(m)},
            {"handsFreeVoice", P::handsFreeVoice(m)},
            {"tipHandsFreeVoice", P::tipHandsFreeVoice(m)},
            {"appLockFooter", P::appLockFooter(m)},
            {"tipAppLock", P::tipAppLock(m)},
            {"backupAndImport", P::backupAndImport(m)},
            {"tipBackup", P::tipBackup(m)},
            {"spendingCap", P::spendingCap(m)},
            {"tipMonthlyBudget", P::tipMonthlyBudget(m)},
            {"openRouterPrices", P::openRouterPrices(m)},
            {"toolPermissions", P::toolPermissions(m)},
            {"tipToolPermissions", P::tipToolPermissions(m)},
            {"untrustedText", P::untrustedText(m)},
            {"localServers", P::localServers},
            {"chartsSwitch", P::chartsSwitch(m)},
            {"iCloud", P::iCloud(m)},
            {"ownServers", P::ownServers(m)},
            {"shareModels", P::shareModels},
            {"tipOwnServer", P::tipOwnServer(m)},
            {"connectors", P::connectors(m)},
            {"tipConnectors", P::tipConnectors(m)},
            {"privacySummary", P::privacySummary(m)},
            {"tipPrivateByDefault", P::tipPrivateByDefault(m)},
            {"ownServersAndConnectorsTopic", P::ownServersAndConnectorsTopic(m)},
            {"spendingAndPermissionsTopic", P::spendingAndPermissionsTopic(m)}};
}

}  // namespace

// The reader finds what it must: quotes of both kinds in QML, joined C++ pieces, raw strings,
// escapes, and nothing inside comments.
TEST(PlatformNamesTest, TheLiteralReaderSeesWhatIsShownAndSkipsComments) {
    const auto qml = literals(QStringLiteral("a.qml"),
                              QStringLiteral("// \"Siri\"\nText { text: qsTr(\"On your Mac\"); x: 'iCloud' }\n"
                                             "/* \"Finder\" */ Item { objectName: \"esc\\\"aped\" }"),
                              false);
    ASSERT_EQ(qml.size(), 3u);
    EXPECT_EQ(qml[0].text, QStringLiteral("On your Mac"));
    EXPECT_EQ(qml[0].line, 2);
    EXPECT_EQ(qml[1].text, QStringLiteral("iCloud"));
    EXPECT_EQ(qml[2].text, QStringLiteral("esc\"aped"));
    const auto cpp = literals(QStringLiteral("a.h"),
                              QStringLiteral("QStringLiteral(\"use Touch \"\n    \"ID\"); char c = '\"';\n"
                                             "auto r = R\"(Core ML)\"; // \"macOS\""),
                              true);
    ASSERT_EQ(cpp.size(), 2u);
    EXPECT_EQ(cpp[0].text, QStringLiteral("use Touch ID"));
    EXPECT_EQ(cpp[1].text, QStringLiteral("Core ML"));
    EXPECT_TRUE(appleNames().match(cpp[0].text).hasMatch());
    EXPECT_TRUE(appleNames().match(QStringLiteral("a Mac folder")).hasMatch());
    EXPECT_FALSE(appleNames().match(QStringLiteral("WorkMacDetail.qml, machine, mac")).hasMatch());
}

TEST(PlatformNamesTest, NoShownTextNamesAnAppleProduct) {
    const auto texts = shownSourceTexts();
    ASSERT_GT(texts.size(), 1000u) << "the sources were not found";
    std::set<std::pair<QString, QString>> used;
    for (const auto &t : texts) {
        if (!appleNames().match(t.text).hasMatch()) continue;
        if (allowed().contains({t.file, t.text})) {
            used.insert({t.file, t.text});
            continue;
        }
        ADD_FAILURE() << t.file.toStdString() << ':' << t.line << ": " << t.text.toStdString();
    }
    for (const auto &entry : allowed())
        EXPECT_TRUE(used.contains(entry)) << "stale allow-list entry: " << entry.first.toStdString();
    for (const auto &[name, text] : policyTexts()) {
        const auto m = appleNames().match(text);
        EXPECT_FALSE(m.hasMatch()) << name << " names " << m.captured().toStdString();
    }
}
