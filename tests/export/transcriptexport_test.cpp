/*
 * Fixes the exact output of the Markdown, text and JSON transcripts, then follows an export to the
 * clipboard and to disk. Threads are built in code and rendered with a fixed export time, language
 * and time zone, so whole strings can be compared. Provider names are checked against a real store
 * in a temporary folder. The file test runs through the life of an export: it is created, then
 * either saved elsewhere or discarded.
 */
#include "export/exportfiles.h"
#include "export/exportservice.h"
#include "exporttesthelp.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::exports;
using namespace pellix::exports::test;

namespace {

// Stored out of order, two at the same time, every role, a role nobody knows, a provider
// without a model and an agent's name.
std::shared_ptr<store::ChatThread> planThread() {
    // The quarter second is there for the JSON form, which must keep it as .25; the other forms do
    // not show this time.
    auto t = store::ChatThread::make(QStringLiteral("6F1C2B9E-0D4A-4E55-9B1A-3C7D2E8F0A11"), QStringLiteral("Weekly plan"),
                                     at("2026-03-14T08:58:00.250Z"), store::ThreadMode::singleChat, std::nullopt);
    auto m2 = message("M2", "assistant", "Start with **the budget**.\n\n- then `hiring`", "2026-03-14T09:01:30Z");
    m2->setProviderType(QStringLiteral("anthropic"));
    m2->setProviderModel(QStringLiteral("claude-sonnet"));
    // Leading spaces, quotes, a backslash and a closing newline show that content is neither
    // trimmed nor left unescaped in JSON.
    auto m6 = message("M6", "assistant", "  Done: \"quoted\" \\ ok.\n", "2026-03-14T09:03:00Z");
    m6->setProviderType(QStringLiteral("openai"));
    m6->setAgentName(QStringLiteral("Researcher"));
    // The exports must give M3, M1, M2, M4, M5, M6. M2 and M4 share 09:01:30, and M2 comes first
    // both by its place here and by its id.
    t->setMessages({message("M1", "user", "What first?", "2026-03-14T09:00:00Z"), m2,
                    message("M4", "tool", "{\"ok\":true}", "2026-03-14T09:01:30Z"),
                    message("M3", "system", "Be brief.", "2026-03-14T08:59:00Z"),
                    message("M5", "moderator", "Hello", "2026-03-14T09:02:00Z"), m6});
    return t;
}

std::shared_ptr<store::ChatThread> emptyThread() {
    return store::ChatThread::make(QStringLiteral("E"), QStringLiteral("Empty"), at("2026-03-14T08:00:00Z"),
                                   store::ThreadMode::singleChat, std::nullopt);
}

}  // namespace

TEST(TranscriptExport, MarkdownForm) {
    // System and tool messages are labelled Assistant, and the unknown "moderator" becomes You.
    // Times lose their seconds, so 09:01:30 reads 09:01. The provider line needs both type and
    // model, so M6 has none, and its agent's name does not appear either. M6's own closing newline
    // adds one more before the rule.
    EXPECT_EQ(ExportService::exportAsMarkdown(*planThread(), fixedContext()).toStdString(),
              "# Weekly plan\n\n"
              "_Exported on 14 March 2026 at 09:26_\n\n"
              "---\n\n"
              "**Assistant** _(08:59)_\n\nBe brief.\n\n---\n\n"
              "**You** _(09:00)_\n\nWhat first?\n\n---\n\n"
              "**Assistant** _(09:01)_\n\nStart with **the budget**.\n\n- then `hiring`\n\n_anthropic \u00B7 claude-sonnet_\n\n---\n\n"
              "**Assistant** _(09:01)_\n\n{\"ok\":true}\n\n---\n\n"
              "**You** _(09:02)_\n\nHello\n\n---\n\n"
              "**Assistant** _(09:03)_\n\n  Done: \"quoted\" \\ ok.\n\n\n---\n\n");
    EXPECT_EQ(ExportService::exportAsMarkdown(*emptyThread(), fixedContext()).toStdString(),
              "# Empty\n\n_Exported on 14 March 2026 at 09:26_\n\n---\n\n");
}

TEST(TranscriptExport, TextForm) {
    // This form leaves out the provider line even for M2, and Markdown marks in the content stay
    // as typed.
    EXPECT_EQ(ExportService::exportAsText(*planThread(), fixedContext()).toStdString(),
              "=== Weekly plan ===\n"
              "Exported: 14 March 2026 at 09:26\n\n"
              "[Assistant] 08:59\nBe brief.\n\n"
              "[You] 09:00\nWhat first?\n\n"
              "[Assistant] 09:01\nStart with **the budget**.\n\n- then `hiring`\n\n"
              "[Assistant] 09:01\n{\"ok\":true}\n\n"
              "[You] 09:02\nHello\n\n"
              "[Assistant] 09:03\n  Done: \"quoted\" \\ ok.\n\n\n");
    EXPECT_EQ(ExportService::exportAsText(*emptyThread(), fixedContext()).toStdString(),
              "=== Empty ===\nExported: 14 March 2026 at 09:26\n\n");
}

TEST(TranscriptExport, JSONFormKeepsItsKeyOrderAndNeverWritesNull) {
    // Takes no context because nothing here is formatted for a reader: times are seconds since
    // 1970 in UTC.
    const auto json = ExportService::exportAsJSON(*planThread());
    ASSERT_TRUE(json);
    // The whole string is compared, so key order, indentation and the missing newline at the end
    // all count. Roles are reduced to user and assistant as in the other forms. A missing provider
    // or model is an empty string, and whole seconds keep their ".0".
    EXPECT_EQ(json->toStdString(), R"({
  "id": "6F1C2B9E-0D4A-4E55-9B1A-3C7D2E8F0A11",
  "title": "Weekly plan",
  "createdAt": 1773478680.25,
  "messages": [
    {
      "id": "M3",
      "role": "assistant",
      "content": "Be brief.",
      "createdAt": 1773478740.0,
      "providerType": "",
      "providerModel": ""
    },
    {
      "id": "M1",
      "role": "user",
      "content": "What first?",
      "createdAt": 1773478800.0,
      "providerType": "",
      "providerModel": ""
    },
    {
      "id": "M2",
      "role": "assistant",
      "content": "Start with **the budget**.\n\n- then `hiring`",
      "createdAt": 1773478890.0,
      "providerType": "anthropic",
      "providerModel": "claude-sonnet"
    },
    {
      "id": "M4",
      "role": "assistant",
      "content": "{\"ok\":true}",
      "createdAt": 1773478890.0,
      "providerType": "",
      "providerModel": ""
    },
    {
      "id": "M5",
      "role": "user",
      "content": "Hello",
      "createdAt": 1773478920.0,
      "providerType": "",
      "providerModel": ""
    },
    {
      "id": "M6",
      "role": "assistant",
      "content": "  Done: \"quoted\" \\ ok.\n",
      "createdAt": 1773478980.0,
      "providerType": "openai",
      "providerModel": ""
    }
  ]
})");
    const auto empty = ExportService::exportAsJSON(*emptyThread());
    ASSERT_TRUE(empty);
    // A thread without messages still has the key, with an empty array.
    EXPECT_TRUE(empty->contains(QStringLiteral("\"messages\": []"))) << empty->toStdString();
}

// A reply of a custom provider names the provider as the settings list it, in Markdown and in
// the PDF; a provider id the store does not hold, and a built-in provider, stay as stored.
TEST(TranscriptExport, ACustomProviderIsNamedByItsName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto container = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(container.has_value());
    auto context = (*container)->makeContext();
    ASSERT_TRUE(context.has_value());
    const QString studio = QStringLiteral("EBBD6671-5C2A-4F0E-9D55-0A1B2C3D4E5F");
    (*context)->insert(store::CustomProvider::make(studio, QStringLiteral("Studio"), QStringLiteral("http://127.0.0.1:1234/v1"), true,
                                                   at("2026-03-01T10:00:00Z")));
    auto thread = store::ChatThread::make(QStringLiteral("T1"), QStringLiteral("Providers"), at("2026-03-14T08:58:00Z"),
                                          store::ThreadMode::singleChat, std::nullopt);
    // The shown column is what the export must print for the stored type: the provider's name for
    // R1, and the stored value itself for R2 and R3.
    const struct {
        const char *id, *type, *shown;
    } replies[] = {
        {"R1", "EBBD6671-5C2A-4F0E-9D55-0A1B2C3D4E5F", "Studio"},
        {"R2", "0F0F0F0F-0000-4000-8000-000000000000", "0F0F0F0F-0000-4000-8000-000000000000"},
        {"R3", "openai", "openai"},
    };
    store::MessageList messages;
    int minute = 0;
    for (const auto &r : replies) {
        // The pointer comes from a temporary that lives until the end of this statement, so it is
        // valid during the call but must not be kept. The pattern has room for one digit, so it
        // makes valid times for up to ten replies.
        auto m = message(r.id, "assistant", "Fine.", QStringLiteral("2026-03-14T09:0%1:00Z").arg(minute++).toLatin1().constData());
        m->setProviderType(QString::fromLatin1(r.type));
        // Needed for the check: with a type but no model, the Markdown form prints no provider
        // line at all.
        m->setProviderModel(QStringLiteral("fake-model"));
        messages.push_back(m);
    }
    thread->setMessages(messages);
    (*context)->insert(thread);
    // The provider and the thread are in the same context and saved before the export, whose calls
    // below are not handed the store.
    ASSERT_TRUE((*context)->save().has_value());

    const QString markdown = ExportService::exportAsMarkdown(*thread, fixedContext());
    const auto pdf = ExportService::exportAsPDF(*thread, fixedContext());
    ASSERT_TRUE(pdf);
    const ToolRun text = poppler(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), *pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0) << "pdftotext (poppler-utils) is needed";
    const QString flat = text.out.simplified();
    for (const auto &r : replies) {
        SCOPED_TRACE(r.id);
        const QString line = QString::fromLatin1(r.shown) + QStringLiteral(" \u00B7 fake-model");
        EXPECT_TRUE(markdown.contains(u'_' + line + u'_')) << markdown.toStdString();
        EXPECT_TRUE(flat.contains(line)) << flat.toStdString();
    }
    // The id must be replaced by the name, not printed beside it.
    EXPECT_FALSE(markdown.contains(studio)) << markdown.toStdString();
    EXPECT_FALSE(flat.contains(studio)) << flat.toStdString();
}

TEST(TranscriptExport, ClipboardItemCarriesEitherFormAsPlainText) {
    const auto thread = planThread();
    for (const auto format : {ChatTranscriptExport::Format::markdown, ChatTranscriptExport::Format::text}) {
        const ChatTranscriptExport item(thread, format, fixedContext());
        // The caller owns the returned data, so it is held in a unique_ptr.
        std::unique_ptr<QMimeData> data(item.mimeData());
        // Plain text is the only format offered, so a Markdown transcript is pasted as its source.
        EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
        EXPECT_TRUE(data->hasText());
        EXPECT_EQ(data->text(), format == ChatTranscriptExport::Format::text ? ExportService::exportAsText(*thread, fixedContext())
                                                                             : ExportService::exportAsMarkdown(*thread, fixedContext()));
    }
    // Rendered when asked for: a message added after the copy is in the text.
    std::unique_ptr<QMimeData> late(ChatTranscriptExport(thread, ChatTranscriptExport::Format::text, fixedContext()).mimeData());
    thread->appendMessage(message("M7", "user", "Late", "2026-03-14T10:00:00Z"));
    EXPECT_TRUE(late->text().endsWith(QStringLiteral("[You] 10:00\nLate\n\n")));
}

TEST(ExportFiles, TempFilesArePrivateRefuseOddNamesAndLeaveOnceSaved) {
    // The name has a NUL in the middle; an interface that takes C strings would cut it to "nul".
    const QString withNul = QStringLiteral("nul") + QChar(0) + QStringLiteral("x");
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("../x"), withNul})
        EXPECT_FALSE(ExportService::createTempFile(QStringLiteral("x"), name, QStringLiteral("md"))) << name.toStdString();
    // The extension is checked like the name, since a slash there could also lead out of the
    // folder.
    EXPECT_FALSE(ExportService::createTempFile(QStringLiteral("x"), QStringLiteral("ok"), QStringLiteral("md/../x")));

    const auto path = ExportService::createTempFile(QStringLiteral("Grüße\n"), QStringLiteral("Weekly plan"), QStringLiteral("md"));
    ASSERT_TRUE(path);
    const QFileInfo file(*path);
    EXPECT_EQ(file.fileName(), "Weekly plan.md");
    EXPECT_EQ(file.absolutePath(), QFileInfo(ExportFiles::folder()).absoluteFilePath());
    const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                              QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The owner's execute bit must be off as well, besides every right of the group and others.
    EXPECT_EQ(file.permissions() & (groupOrOther | QFileDevice::ExeOwner), QFileDevice::Permissions());
    const QFileInfo folder(ExportFiles::folder());
    // The owner's execute bit is left out of this check, because a folder cannot be entered
    // without it.
    EXPECT_EQ(folder.permissions() & groupOrOther, QFileDevice::Permissions());
    // The folder may not be an entry directly under the temporary folder whose name starts with
    // "Pellix".
    EXPECT_FALSE(folder.absoluteFilePath().startsWith(QDir::tempPath() + QStringLiteral("/Pellix")));
    QFile read(*path);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "e" would become part of \x9f.
    EXPECT_EQ(read.readAll(), QByteArray("Gr\xc3\xbc\xc3\x9f" "e\n"));
    read.close();

    // The user's copy replaces what was there, and the export file is gone afterwards.
    QTemporaryDir chosen;
    const QString target = chosen.filePath(QStringLiteral("mine.md"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // These 14 bytes are longer than the 8 of the export, so writing over them without truncating
    // would leave a tail that the comparison below catches.
    old.write("old and longer");
    old.close();
    EXPECT_TRUE(ExportFiles::saveCopy(*path, target));
    EXPECT_FALSE(QFile::exists(*path));
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("Gr\xc3\xbc\xc3\x9f" "e\n"));

    // A failed copy keeps the export for another try; a discard removes it, and only it.
    const auto again = ExportService::createTempFile(QStringLiteral("y"), QStringLiteral("again"), QStringLiteral("txt"));
    ASSERT_TRUE(again);
    // Source and target are the same file here, so the usual removal after saving would destroy
    // the only copy.
    EXPECT_TRUE(ExportFiles::saveCopy(*again, *again));  // saved onto itself: kept
    EXPECT_TRUE(QFile::exists(*again));
    EXPECT_FALSE(ExportFiles::saveCopy(*again, chosen.filePath(QStringLiteral("no/such/folder/x.txt"))));
    EXPECT_TRUE(QFile::exists(*again));
    // The target lies outside the export folder, so the call must leave it alone.
    ExportFiles::discard(target);
    EXPECT_TRUE(QFile::exists(target));
    ExportFiles::discard(*again);
    EXPECT_FALSE(QFile::exists(*again));
}
