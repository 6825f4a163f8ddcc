#include "vaultexport/obsidianexporter.h"

#include "async/poolwork.h"
#include "platform/beneathopen.h"
#include "platform/paths.h"
#include "platform/regularfile.h"
#include "store/agentnames.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/childprefetch.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "text/textutil.h"
#include "vaultexport/storedzipwriter.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::vaultexport {

using backup::BackupError;
using store::ChatMessage;
using store::ChatThread;

namespace {

const QString workingPrefix = QStringLiteral("obsidian-");
const QString attachmentsFolder = QStringLiteral("attachments");

struct FileFailure {
    VaultFileError error;
};

[[noreturn]] void failFile(const QString &what) {
    const int e = errno ? errno : EIO;
    throw FileFailure{VaultFileError{e, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e))}};
}

const QSet<QChar> &forbidden() {
    static const QSet<QChar> set{u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|', u'#', u'^', u'[', u']'};
    return set;
}

const QSet<QString> &reserved() {
    static const QSet<QString> set{"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                   "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                   "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return set;
}

QStringList graphemes(const QString &text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() >= 0) {
        out << text.mid(from, finder.position() - from);
        from = finder.position();
    }
    return out;
}

bool isWhite(QChar c) { return c.isSpace(); }

QString trimWhite(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isWhite(text[b])) ++b;
    while (e > b && isWhite(text[e - 1])) --e;
    return text.mid(b, e - b);
}

QString trimDotsAndWhite(const QString &text) {
    qsizetype b = 0, e = text.size();
    while (b < e && (isWhite(text[b]) || text[b] == u'.')) ++b;
    while (e > b && (isWhite(text[e - 1]) || text[e - 1] == u'.')) --e;
    return text.mid(b, e - b);
}

// The first clusters of text within maxBytes of UTF-8.
QString withinBytes(const QString &text, int maxBytes) {
    if (text.toUtf8().size() <= maxBytes) return text;
    QString out;
    qsizetype bytes = 0;
    for (const QString &g : graphemes(text)) {
        const qsizetype size = g.toUtf8().size();
        if (bytes + size > maxBytes) break;
        out += g;
        bytes += size;
    }
    return out;
}

QString isoDate(store::Date date) {
    const qint64 micros = date.time_since_epoch().count();
    const qint64 seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    // Years 1 to 9999 written by hand (every note has many dates); others as Qt writes them.
    const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day ymd{day};
    const int year = int(ymd.year());
    if (year < 1 || year > 9999) return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    const std::chrono::hh_mm_ss time{at - day};
    char text[64];  // the 20 characters, with room the compiler cannot rule out
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, unsigned(ymd.month()), unsigned(ymd.day()),
                  int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()));
    return QString::fromLatin1(text, 20);
}

QString oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')); }

bool shown(const ChatMessage &m) {
    return m.roleRaw() != QLatin1String("tool") && m.roleRaw() != QLatin1String("system") && !m.compactionJSON();
}

struct Folder {
    platform::FileDescriptor fd;
};

// Writes bytes to name in the folder dirfd as a new file, synced and renamed over the name:
// whatever stood there, a link included, is replaced and never written through.
bool writeAtomically(int dirfd, const QByteArray &name, const QByteArray &bytes) {
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = ".pellix-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
        fd = ::openat(dirfd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    const platform::FileDescriptor file(fd);
    if (!platform::writeAllBytes(file.get(), bytes.constData(), bytes.size()) || ::fsync(file.get()) != 0 ||
        ::renameat(dirfd, temporary.constData(), dirfd, name.constData()) != 0) {
        const int e = errno;
        ::unlinkat(dirfd, temporary.constData(), 0);
        errno = e;
        return false;
    }
    return true;
}

BackupError zipFailed() { return BackupError::writeFailed(QStringLiteral("the ZIP could not be written")); }

struct Export {
    const ObsidianExportOptions &options;
    StoredZipWriter *zip;  // set: entries go into the archive, else files into the folder at root
    platform::FileDescriptor root;
    std::optional<platform::FileDescriptor> attachments;
    QSet<QString> noteNames, attachmentNames;
    int notes = 0, attachmentFiles = 0;

    int attachmentsFolderFd() {
        if (attachments) return attachments->get();
        if (zip) {
            if (!zip->addFolder("attachments/")) throw zipFailed();
            attachments.emplace();
            return -1;
        }
        if (::mkdirat(root.get(), "attachments", 0700) != 0 && errno != EEXIST) failFile(QStringLiteral("the folder attachments"));
        // Beneath the root, never through a link planted at the name.
        const int fd = platform::openBeneathWalking(root.get(), "attachments", O_RDONLY | O_DIRECTORY);
        if (fd < 0) failFile(QStringLiteral("the folder attachments"));
        attachments.emplace(fd);
        return fd;
    }

    QString attachmentName(const ChatMessage &message, const store::ChatAttachment &a) {
        QString base = QStringLiteral("attachment"), extension;
        if (a.fileName) {
            const QString last = a.fileName->section(QLatin1Char('/'), -1);
            const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0) {
                extension = last.mid(dot + 1);
                base = last.left(dot);
            } else {
                base = last;
            }
        }
        QString prefix;
        for (const QString &g : graphemes(message.id()).mid(0, 8))
            if (!(g.size() == 1 && forbidden().contains(g[0])) && !ObsidianExporter::containsControlCharacter(g))
                prefix += ObsidianExporter::withoutFormatCharacters(g);
        const QString name = prefix + QLatin1Char('-') + ObsidianExporter::safeFileStem(base, QStringLiteral("attachment"));
        // The extension is kept short too, so the whole name stays within 255 bytes.
        const QString ext = extension.isEmpty() ? QStringLiteral("bin")
                                                : withinBytes(ObsidianExporter::safeFileStem(extension, QStringLiteral("bin")), 80);
        return ObsidianExporter::uniqueName(name, ext.isEmpty() ? QStringLiteral("bin") : ext, attachmentNames);
    }

    void exportChat(const ChatThread &chat) {
        if (options.threadIds && !options.threadIds->contains(chat.id())) return;
        QString tag;
        for (const QChar c : chat.id())
            if (c.isLetterOrNumber()) tag += c;
        tag = tag.left(8);
        if (tag.isEmpty()) tag = QStringLiteral("chat");
        const QString noteName = ObsidianExporter::uniqueName(
            ObsidianExporter::safeFileStem(chat.title(), QStringLiteral("Untitled chat")) + QStringLiteral(" (") + tag +
                QLatin1Char(')'),
            QStringLiteral("md"), noteNames);
        QHash<QString, QString> links;
        if (options.includeAttachments) {
            for (const auto &message : chat.messages()) {
                for (const store::ChatAttachment &a : message->attachments()) {
                    const auto decoded =
                        QByteArray::fromBase64Encoding(a.base64Data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                    if (!decoded || decoded.decoded.isEmpty()) continue;
                    const int folder = attachmentsFolderFd();
                    const QString name = attachmentName(*message, a);
                    if (zip) {
                        if (!zip->addFile((attachmentsFolder + QLatin1Char('/') + name).toUtf8(), decoded.decoded)) throw zipFailed();
                    } else if (!writeAtomically(folder, name.toUtf8(), decoded.decoded)) {
                        failFile(QStringLiteral("the attachment ") + name);
                    }
                    links.insert(a.id, attachmentsFolder + QLatin1Char('/') + name);
                    ++attachmentFiles;
                }
            }
        }
        const QByteArray text = ObsidianExporter::noteText(chat, links, options.includeReasoning).toUtf8();
        if (zip) {
            if (!zip->addFile(noteName.toUtf8(), text)) throw zipFailed();
        } else if (!writeAtomically(root.get(), noteName.toUtf8(), text)) {
            throw BackupError::writeFailed(QStringLiteral("a note could not be written"));
        }
        ++notes;
    }
};

}  // namespace

bool ObsidianExporter::containsControlCharacter(const QString &character) {
    for (qsizetype i = 0; i < character.size(); ++i) {
        char32_t cp = character[i].unicode();
        if (character[i].isHighSurrogate() && i + 1 < character.size()) {
            cp = QChar::surrogateToUcs4(character[i], character[i + 1]);
            ++i;
        }
        if (QChar::category(cp) == QChar::Other_Control) return true;
    }
    return false;
}

QString ObsidianExporter::withoutFormatCharacters(const QString &character) {
    const QList<uint> scalars = character.toUcs4();
    // Joiners and tags inside an emoji sequence are how that one picture is written.
    const bool emoji = !scalars.isEmpty() && QChar::category(char32_t(scalars.front())) == QChar::Symbol_Other;
    QString out;
    for (const uint cp : scalars) {
        if (QChar::category(char32_t(cp)) == QChar::Other_Format) {
            const bool joins = cp == 0x200D || (cp >= 0xE0020 && cp <= 0xE007F);
            if (!(emoji && joins)) continue;
        }
        const char32_t c = char32_t(cp);
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString ObsidianExporter::safeFileStem(const QString &name, const QString &fallback) {
    QString kept;
    for (const QString &g : graphemes(name)) {
        if (g.size() == 1 && forbidden().contains(g[0])) continue;
        if (containsControlCharacter(g)) continue;
        kept += withoutFormatCharacters(g);
    }
    kept.replace(QLatin1Char('\n'), QLatin1Char(' '));
    kept = trimWhite(kept);
    while (kept.startsWith(QLatin1Char('.'))) kept.remove(0, 1);
    kept = trimDotsAndWhite(kept);
    const QStringList clusters = graphemes(kept);
    if (clusters.size() > maxStemCharacters) kept = trimWhite(clusters.mid(0, maxStemCharacters).join(QString()));
    // 80 clusters may be far more than 255 bytes; the cap keeps every name within it.
    if (kept.toUtf8().size() > maxStemBytes) kept = trimWhite(withinBytes(kept, maxStemBytes));
    if (kept.isEmpty()) kept = fallback;
    if (reserved().contains(kept.toLower())) kept += QLatin1Char('_');
    return kept;
}

QString ObsidianExporter::uniqueName(const QString &stem, const QString &extension, QSet<QString> &taken) {
    QString candidate = stem + QLatin1Char('.') + extension;
    for (int n = 2; taken.contains(candidate.toLower()); ++n)
        candidate = stem + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + extension;
    taken.insert(candidate.toLower());
    return candidate;
}

QString ObsidianExporter::yamlString(const QString &text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x09: out += QStringLiteral("\\t"); break;
        case 0x0A: out += QStringLiteral("\\n"); break;
        case 0x0D: out += QStringLiteral("\\r"); break;
        case 0x22: out += QStringLiteral("\\\""); break;
        case 0x5C: out += QStringLiteral("\\\\"); break;
        default:
            if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("\\U"), QStringLiteral("\\u"));
            else out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString ObsidianExporter::noteText(const ChatThread &chat, const QHash<QString, QString> &attachmentLinks,
                                   bool includeReasoning) {
    std::vector<std::shared_ptr<ChatMessage>> messages;
    for (const auto &m : chat.messages())
        if (shown(*m)) messages.push_back(m);
    std::stable_sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) {
        if (a->createdAt() != b->createdAt()) return a->createdAt() < b->createdAt();
        return a->id().toUcs4() < b->id().toUcs4();
    });
    QStringList models, providers;
    for (const auto &m : messages) {
        if (m->roleRaw() != QLatin1String("assistant")) continue;
        if (m->providerModel() && !models.contains(*m->providerModel())) models << *m->providerModel();
        if (m->providerType() && !providers.contains(*m->providerType())) providers << *m->providerType();
    }
    const std::optional<QString> model =
        chat.selectedModel() ? chat.selectedModel() : (models.isEmpty() ? std::nullopt : std::optional(models.last()));
    const store::Date updated = messages.empty() ? chat.createdAt() : messages.back()->createdAt();
    auto yamlList = [](const QStringList &items) {
        QStringList quoted;
        for (const QString &i : items) quoted << yamlString(i);
        return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
    };

    QStringList lines;
    lines << QStringLiteral("---") << QStringLiteral("title: ") + yamlString(chat.title())
          << QStringLiteral("id: ") + yamlString(chat.id()) << QStringLiteral("created: ") + isoDate(chat.createdAt())
          << QStringLiteral("updated: ") + isoDate(updated) << QStringLiteral("source: \"Pellix\"");
    if (model && !model->isEmpty()) lines << QStringLiteral("model: ") + yamlString(*model);
    if (models.size() >= 2) lines << QStringLiteral("models: ") + yamlList(models);
    if (!providers.isEmpty()) lines << QStringLiteral("providers: ") + yamlList(providers);
    lines << QStringLiteral("messages: ") + QString::number(messages.size());
    if (chat.folder() && !chat.folder()->isEmpty()) lines << QStringLiteral("folder: ") + yamlString(*chat.folder());
    if (chat.isPinned()) lines << QStringLiteral("pinned: true");
    lines << QStringLiteral("tags: [pellix, chat]") << QStringLiteral("---") << QString();
    lines << QStringLiteral("# ") + oneLine(chat.title());
    for (const auto &m : messages) {
        const bool user = m->roleRaw() == QLatin1String("user");
        const QString speaker = user ? QStringLiteral("You")
                                     : (m->agentName() && !m->agentName()->isEmpty() ? store::shownAgentName(*m->agentName()) : QStringLiteral("Assistant"));
        lines << QString() << QStringLiteral("## ") + oneLine(speaker);
        QString stamp = QLatin1Char('*') + isoDate(m->createdAt()) + QLatin1Char('*');
        if (m->roleRaw() == QLatin1String("assistant") && m->providerModel())
            stamp += QStringLiteral(" \u00B7 ") + *m->providerModel();
        lines << stamp << QString();
        const QString reasoning = trimWhite(m->thinkingContent().value_or(QString()));
        if (includeReasoning && !reasoning.isEmpty()) {
            lines << QStringLiteral("> [!note]- Reasoning");
            // A CR LF pair is one character and does not split the text.
            qsizetype from = 0;
            for (qsizetype i = 0; i <= reasoning.size(); ++i) {
                if (i == reasoning.size() || (reasoning[i] == u'\n' && (i == 0 || reasoning[i - 1] != u'\r'))) {
                    lines << QStringLiteral("> ") + reasoning.mid(from, i - from);
                    from = i + 1;
                }
            }
            lines << QString();
        }
        lines << trimWhite(m->content());
        for (const store::ChatAttachment &a : m->attachments()) {
            const QString display = a.fileName.value_or(QStringLiteral("attachment"));
            lines << QString();
            if (const auto link = attachmentLinks.constFind(a.id); link != attachmentLinks.cend())
                lines << (a.mimeType.startsWith(QLatin1String("image/")) ? QStringLiteral("!") : QString()) +
                             QStringLiteral("[[") + *link + QLatin1Char('|') + display + QStringLiteral("]]");
            else
                lines << QStringLiteral("- Attachment: ") + display + QStringLiteral(" (") + a.mimeType + QLatin1Char(')');
        }
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void ObsidianExporter::removeLeftoverFolders(const QString &parent) {
    const QDir dir(parent);
    for (const QString &name : dir.entryList({workingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(dir.filePath(name)).removeRecursively();
}

QString ObsidianExportFailure::message() const {
    return std::visit(
        [](const auto &e) -> QString {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, VaultFileError>) return e.text;
            else return e.message();
        },
        error);
}

ObsidianExportOutcome ObsidianExporter::run(const std::shared_ptr<store::ModelContainer> &container,
                                            const ObsidianDestination &to, const ObsidianExportOptions &options,
                                            const ObsidianProgress &progress, std::stop_token stop) {
    const bool zipped = to.kind == ObsidianDestination::Kind::zip;
    // A ZIP is written beside the destination as "<name>.partial", made new (never through a
    // link), synced and renamed over it: a failure or a stop leaves the earlier file. Its entries
    // are the files a folder export writes, made in memory one at a time.
    const QString partial = to.path + QStringLiteral(".partial");
    struct CleanUp {
        QString partial;
        bool renamed = false;
        ~CleanUp() {
            if (!partial.isEmpty() && !renamed) ::unlink(QFile::encodeName(partial).constData());
        }
    } cleanUp{zipped ? partial : QString()};
    try {
        platform::FileDescriptor rootFd, zipFd;
        std::optional<StoredZipWriter> zip;
        if (zipped) {
            QFile::remove(partial);
            zipFd = platform::FileDescriptor(
                ::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!zipFd.isOpen()) {
                cleanUp.partial.clear();  // what stands there is not ours
                throw zipFailed();
            }
            const QDateTime now = QDateTime::currentDateTime();
            const QDate d = now.date();
            const QTime t = now.time();
            const quint32 dosDate = quint32(std::clamp(d.year() - 1980, 0, 127) << 9 | d.month() << 5 | d.day());
            const quint32 dosTime = quint32(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
            zip.emplace(zipFd.get(), dosTime, dosDate);
        } else {
            const int fd = QDir().mkpath(to.path) ? ::open(QFile::encodeName(to.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            if (fd < 0) throw BackupError::writeFailed(QStringLiteral("the folder could not be used"));
            rootFd = platform::FileDescriptor(fd);
        }
        Export run{options, zip ? &*zip : nullptr, std::move(rootFd), std::nullopt, {}, {}, 0, 0};

        auto context = container->makeContext();
        if (!context) throw context.error();
        // One read transaction for the whole export: the count, the ids and every page agree, and
        // each of the many small reads takes no lock of its own.
        if (auto snapshot = (*context)->beginReadSnapshot(); !snapshot) throw snapshot.error();
        auto total = (*context)->fetchCount(ChatThread::description(), {});
        if (!total) throw total.error();
        // The chats' ids in the order a file browser lists names; pages of 50 are read by id.
        auto idRows = (*context)->fetchColumns(ChatThread::description(), {}, {ChatThread::fId});
        if (!idRows) throw idRows.error();
        QStringList ids;
        for (const auto &row : *idRows)
            if (const auto *s = std::get_if<QString>(&row.front())) ids << *s;
        QCollator collator;
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(ids.begin(), ids.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });

        qint64 offset = 0;
        while (offset < *total) {
            if (stop.stop_requested()) throw BackupError::cancelled();
            const QStringList pageIds = ids.mid(offset, pageSize);
            if (pageIds.isEmpty()) break;
            std::vector<store::Predicate> any;
            for (const QString &id : pageIds) any.push_back(store::Predicate::equal(QStringLiteral("id"), id));
            store::FetchDescriptor<ChatThread> page(store::Predicate::anyOf(std::move(any)));
            auto fetched = (*context)->fetch(page);
            if (!fetched) throw fetched.error();
            QHash<QString, std::shared_ptr<ChatThread>> byId;
            std::vector<qint64> pagePks;
            for (const auto &t : *fetched) {
                byId.insert(t->id(), t);
                pagePks.push_back(t->persistentId());
            }
            // The page's messages with their attachments in one read, not one per chat and message.
            auto messages = store::PrefetchedChildren::read(**context, ChatThread::messagesRelationship(), pagePks,
                                                            {ChatMessage::fAttachmentsJSON});
            if (!messages) throw messages.error();
            offset += pageIds.size();
            for (const QString &id : pageIds)
                if (const auto t = byId.value(id)) run.exportChat(*t);
            if (progress)
                progress(backup::BackupProgress{QStringLiteral("Notes"), int(std::min<qint64>(offset, *total)), int(*total)});
        }

        if (zip) {
            if (!zip->finish() || ::fsync(zipFd.get()) != 0 ||
                ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(to.path).constData()) != 0)
                throw zipFailed();
            cleanUp.renamed = true;
        }
        return ObsidianExportResult{run.notes, run.attachmentFiles, to.path};
    } catch (const BackupError &e) {
        return std::unexpected(ObsidianExportFailure{e});
    } catch (const store::StoreError &e) {
        return std::unexpected(ObsidianExportFailure{e});
    } catch (const FileFailure &e) {
        return std::unexpected(ObsidianExportFailure{e.error});
    }
}

QCoro::Task<ObsidianExportOutcome> ObsidianExporter::exportVault(std::shared_ptr<store::ModelContainer> container,
                                                                 ObsidianDestination to, ObsidianExportOptions options,
                                                                 ObsidianProgress progress, std::stop_token stop) {
    auto source = std::make_shared<std::stop_source>();
    std::stop_callback forward(stop, [source] { source->request_stop(); });
    std::function<ObsidianExportOutcome()> work = [container, to, options, progress, source] {
        return run(container, to, options, progress, source->get_token());
    };
    auto running = async::onPool<ObsidianExportOutcome>(std::move(work));
    co_return co_await std::move(running);
}

}  // namespace pellix::vaultexport
