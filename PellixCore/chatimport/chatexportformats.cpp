// The two export formats: a ChatGPT conversation is a tree of message nodes, a Claude one a flat
// list; both become one ImportedConversation.
#include "chatimport/chatarchivereader.h"

#include <QSet>
#include <QStringList>

#include <cmath>
#include <unordered_set>

namespace pellix::chatimport {

using text::Json;

namespace {

// Counts tab, the line and page breaks, next line, and the Unicode line and paragraph separators
// as white space, plus the space separator category, which takes in the no-break space U+00A0. A
// zero-width space is in another category, so it stays in the text.
bool isTrimmable(QChar c) {
    const char16_t u = c.unicode();
    if (u == 0x09 || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) return true;
    return c.category() == QChar::Separator_Space;
}

// An absent key, a value that is not a string and an object that is no object all give nothing,
// while an empty string counts as present. Callers that chain value_or therefore move to their
// next choice only when no string is there.
std::optional<QString> stringAt(const Json &object, const char *key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// Accepts null, so the result of object() can be passed straight in.
bool nonEmptyObject(const Json *value) { return value && value->is_object() && !value->empty(); }

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of the shifted year. For 1970-01-01 that gives y = 1969, era 4, yoe 369, doy 306 and
    // doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
    // era that contains it; yoe then stays within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

// Gives 0 outside the string, so a comparison with an expected character fails on short input
// instead of reading past the end.
char16_t at(const QString &s, qsizetype i) { return i >= 0 && i < s.size() ? s[i].unicode() : 0; }

// Takes ASCII digits only and needs all count of them. On failure out may be unset or half built,
// so callers use it only after a true result.
bool digits(const QString &s, qsizetype at, qsizetype count, int &out) {
    if (at + count > s.size()) return false;
    out = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// "YYYY-MM-DDTHH:MM:SS" then, when withFraction, "." and 1 to 3 digits, then "Z" or "+HH:MM".
std::optional<double> internetDate(const QString &s, bool withFraction) {
    int y, mo, d, h, mi, se;
    // The chain stops at the first mismatch, and all six numbers are set only when it passes to
    // the end.
    if (!digits(s, 0, 4, y) || at(s, 4) != u'-' || !digits(s, 5, 2, mo) || at(s, 7) != u'-' || !digits(s, 8, 2, d) ||
        at(s, 10) != u'T' || !digits(s, 11, 2, h) || at(s, 13) != u':' || !digits(s, 14, 2, mi) ||
        at(s, 16) != u':' || !digits(s, 17, 2, se))
        return std::nullopt;
    qsizetype pos = 19;
    int millis = 0;
    if (withFraction) {
        if (at(s, pos) != u'.') return std::nullopt;
        ++pos;
        int count = 0;
        // Reads up to four digits, one more than is allowed, so that a longer fraction ends with
        // count 4 and is refused below; parseDate then shortens it and tries again.
        while (pos < s.size() && s[pos].isDigit() && s[pos].unicode() < 128 && count < 4) {
            millis = millis * 10 + (s[pos].unicode() - '0');
            ++pos;
            ++count;
        }
        if (count < 1 || count > 3) return std::nullopt;
        // Scales to milliseconds: ".5" reads as 5 and becomes 500, ".25" becomes 250.
        for (int i = count; i < 3; ++i) millis *= 10;
    }
    int offsetMinutes = 0;
    // "Z" leaves the offset at zero. Both forms must end exactly at the end of the string, so
    // trailing text makes the date invalid.
    if (at(s, pos) == u'Z' && pos + 1 == s.size()) {
    } else if ((at(s, pos) == u'+' || at(s, pos) == u'-') && pos + 6 == s.size()) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || at(s, pos + 3) != u':' || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (s[pos] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // These checks have to precede the table look-up below, which uses mo - 1 as its index. A
    // seconds value of 60 is refused.
    if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 59 || d < 1) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > monthDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00 at "+02:00" has offsetMinutes 120 and becomes
    // 10:00.
    const qint64 seconds = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + se -
                           qint64(offsetMinutes) * 60;
    return double(seconds) + millis / 1000.0;
}

// Strictly later times, a millisecond apart at least, once any message has one.
struct TimeOrder {
    std::optional<double> last;
    std::optional<double> next(std::optional<double> t) {
        // A missing, equal or earlier time is replaced by the previous one plus a millisecond: 10,
        // none, 9 becomes 10, 10.001, 10.002. Messages before the first dated one stay without a
        // time, and createThread dates them later.
        if (last && (!t || !(*t > *last))) t = *last + 0.001;
        if (t) last = t;
        return t;
    }
};

// Prefers the conversation's own time, then the first dated message. The final 0 means that no
// time is known; createThread tests for a value above 0 and otherwise looks for another date.
double conversationTime(std::optional<double> own, const QList<ImportedMessage> &messages) {
    if (own) return *own;
    for (const ImportedMessage &m : messages)
        if (m.createdAt) return *m.createdAt;
    return 0;
}

// Builds the id from the record's content alone, so importing the same record again gives the same
// id and it is recognised as already imported. Time 1700000000.5 with title "a" gives
// "t1700000000-177670"; with neither time nor title the result is "t0-5381".
QString substituteId(std::optional<double> time, const std::optional<QString> &rawTitle) {
    // Whole seconds toward zero; a time past 2^63 is written as its double's integer digits.
    const QString seconds = time ? QString::number(std::trunc(*time), 'f', 0) : QStringLiteral("0");
    return QStringLiteral("t") + seconds + QLatin1Char('-') +
           QString::number(ChatArchiveReader::stableHash(rawTitle.value_or(QString())));
}

// Canonically equivalent spellings of a key become the same bytes, and comparing UTF-8 bytes
// orders keys by code point. parseChatGPT uses this to break ties between leaves.
QByteArray codePointKey(const std::string &key) {
    return QString::fromStdString(key).normalized(QString::NormalizationForm_C).toUtf8();
}

// The text of one message, and in extras the number of object parts that gave no text, such as
// images.
struct Flattened {
    QString text;
    qint64 extras = 0;
};

// A content type not handled here gives empty text and no extras, which makes parseChatGPT count
// the message as skipped.
Flattened flatten(const Json &content) {
    Flattened out;
    const auto type = stringAt(content, "content_type");
    if (type == QLatin1String("text") || type == QLatin1String("multimodal_text")) {
        const Json *parts = ChatArchiveReader::array("parts", content);
        if (!parts) return out;
        QStringList kept;
        for (const Json &part : *parts) {
            if (part.is_string()) {
                kept << QString::fromStdString(part.get_ref<const std::string &>());
            } else if (part.is_object()) {
                // An audio part with a transcript contributes that transcript as text; any other
                // object part, including audio without one, is counted in extras. Parts that are
                // neither string nor object are passed over.
                const auto partType = stringAt(part, "content_type");
                const auto partText = stringAt(part, "text");
                if (partType == QLatin1String("audio_transcription") && partText && !partText->isEmpty()) kept << *partText;
                else ++out.extras;
            }
        }
        out.text = kept.join(QLatin1Char('\n'));
    } else if (type == QLatin1String("code")) {
        const QString code = stringAt(content, "text").value_or(QString());
        QString language = stringAt(content, "language").value_or(QString());
        if (language == QLatin1String("unknown")) language.clear();
        // The blank test comes before the fence is added, because the fence marks would make an
        // empty block look like real text. The code goes in untrimmed, so the indentation of its
        // first line survives.
        if (!ChatArchiveReader::trimmed(code).isEmpty())
            out.text = QStringLiteral("```") + language + QLatin1Char('\n') + code + QStringLiteral("\n```");
    }
    return out;
}

}  // namespace

// Moves inward from both ends and leaves inner white space alone. For a string of white space
// only, begin reaches end and the result is empty.
QString ChatArchiveReader::trimmed(const QString &text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isTrimmable(text[begin])) ++begin;
    while (end > begin && isTrimmable(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Tries the fraction form, then the plain one, and last a copy whose fraction is cut to three
// digits: "2024-01-02T03:04:05.123456Z" is read as ".123Z". Digits are cut, not rounded.
std::optional<double> ChatArchiveReader::parseDate(const QString &text) {
    if (auto t = internetDate(text, true)) return t;
    if (auto t = internetDate(text, false)) return t;
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    qsizetype designator = -1;
    // The search starts behind the dot, so the hyphens of the date itself cannot be taken for the
    // sign of the offset.
    for (qsizetype i = dot + 1; i < text.size(); ++i)
        if (text[i] == u'Z' || text[i] == u'+' || text[i] == u'-') {
            designator = i;
            break;
        }
    if (designator < 0) return std::nullopt;
    const QString rebuilt = text.left(dot) + QLatin1Char('.') + text.mid(dot + 1, std::min<qsizetype>(3, designator - dot - 1)) +
                            text.mid(designator);
    return internetDate(rebuilt, true);
}

// The pointer refers into the given object and is valid only while that lives unchanged. An empty
// array is returned as such; null means the key is absent or holds something else.
const Json *ChatArchiveReader::array(const char *key, const Json &object) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

const Json *ChatArchiveReader::object(const char *key, const Json &object) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<double> ChatArchiveReader::secondsDate(const char *key, const Json &object) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;  // a Boolean is no number here
    const double v = it->get<double>();
    // Zero, negative and non-finite values count as no time at all. The leaf search in
    // parseChatGPT relies on this: there 0 stands for undated and loses to any real time.
    if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
}

std::optional<double> ChatArchiveReader::isoDate(const char *key, const Json &object) {
    const auto s = stringAt(object, key);
    return s ? parseDate(*s) : std::nullopt;
}

// Multiplies by 33 and adds each UTF-8 byte, wrapping at 32 bits: "a" gives 5381 * 33 + 97 =
// 177670. The result ends up in stored ids, so a change here would make chats without an id of
// their own import a second time.
quint32 ChatArchiveReader::stableHash(const QString &text) {
    quint32 h = 5381;
    for (const char b : text.toUtf8()) h = h * 33u + quint8(b);
    return h;
}

// A missing or blank title gets a fixed name. substituteId uses the raw title instead, so changing
// this fallback does not change ids.
QString ChatArchiveReader::title(const Json &conversation) {
    const QString t = trimmed(stringAt(conversation, "title").value_or(QString()));
    return t.isEmpty() ? QStringLiteral("Imported chat") : t;
}

// Finds one leaf, follows the parent links up to the root and then reads that path in reverse, so
// only one branch of the tree is imported. Refuses only a record whose mapping is not an object;
// an empty mapping gives a conversation without messages.
std::optional<ImportedConversation> ChatArchiveReader::parseChatGPT(const Json &conversation) {
    const Json *mapping = object("mapping", conversation);
    if (!mapping) return std::nullopt;
    const std::optional<double> ownTime = secondsDate("create_time", conversation);
    ImportedConversation out;
    out.source = ImportSource::chatgpt;
    if (auto id = stringAt(conversation, "conversation_id")) out.id = *id;
    else if (auto id2 = stringAt(conversation, "id")) out.id = *id2;
    else out.id = substituteId(ownTime, stringAt(conversation, "title"));
    // The prefix keeps these ids apart from Claude's, since both kinds share one store.
    out.id.prepend(QStringLiteral("chatgpt-"));
    out.title = title(conversation);

    // The leaf the user last saw, else the newest leaf.
    std::optional<std::string> leaf;
    if (auto current = stringAt(conversation, "current_node")) {
        const std::string key = current->toStdString();
        if (mapping->contains(key)) leaf = key;
    }
    if (!leaf) {
        double bestTime = 0;
        QByteArray bestKey;
        for (auto it = mapping->begin(); it != mapping->end(); ++it) {
            if (!it->is_object()) continue;
            const Json *children = array("children", *it);
            if (children && !children->empty()) continue;
            const Json *message = object("message", *it);
            const double t = message ? secondsDate("create_time", *message).value_or(0) : 0;
            const QByteArray key = codePointKey(it.key());
            // The first leaf is taken whatever its time. After that a later time wins, and the
            // greater key decides a tie, so the choice does not depend on the order of the
            // mapping.
            if (!leaf || t > bestTime || (t == bestTime && key > bestKey)) {
                leaf = it.key();
                bestTime = t;
                bestKey = key;
            }
        }
    }
    if (!leaf) {
        out.createdAt = ownTime.value_or(0);
        return out;
    }

    // Up from the leaf; the visited set ends any cycle of parent links.
    std::vector<std::string> path;
    std::unordered_set<std::string> visited{*leaf};
    std::string current = *leaf;
    qint64 branches = 0;
    for (;;) {
        const auto node = mapping->find(current);
        if (node == mapping->end() || !node->is_object()) break;
        path.push_back(current);
        const auto parent = node->find("parent");
        // The root is recognised by a parent that is absent or not a string, such as null.
        if (node->empty() || parent == node->end() || !parent->is_string()) break;
        const std::string parentId = parent->get<std::string>();
        const auto parentNode = mapping->find(parentId);
        if (parentNode != mapping->end() && nonEmptyObject(&*parentNode)) {
            const Json *children = array("children", *parentNode);
            // Counts the siblings the path leaves out: a parent with three children adds 2.
            if (children && children->size() >= 2) branches += qint64(children->size()) - 1;
        }
        if (!visited.insert(parentId).second) break;
        current = parentId;
    }

    TimeOrder order;
    for (auto id = path.rbegin(); id != path.rend(); ++id) {
        const Json &node = *mapping->find(*id);
        if (!nonEmptyObject(&node)) continue;
        const Json *message = object("message", node);
        if (!nonEmptyObject(message)) continue;
        const Json *author = object("author", *message);
        if (!nonEmptyObject(author)) continue;
        const auto role = stringAt(*author, "role");
        if (!role) continue;
        // System messages are dropped without being counted, while other roles besides user and
        // assistant, such as tool, add to messagesSkipped.
        if (*role == QLatin1String("system")) continue;
        if (*role != QLatin1String("user") && *role != QLatin1String("assistant")) {
            ++out.messagesSkipped;
            continue;
        }
        // A message addressed to anything but "all" is left out; one without a recipient passes.
        if (auto recipient = stringAt(*message, "recipient"); recipient && *recipient != QLatin1String("all")) {
            ++out.messagesSkipped;
            continue;
        }
        const Json *metadata = object("metadata", *message);
        if (nonEmptyObject(metadata)) {
            const auto hidden = metadata->find("is_visually_hidden_from_conversation");
            if (hidden != metadata->end() && hidden->is_boolean() && hidden->get<bool>()) {
                ++out.messagesSkipped;
                continue;
            }
        }
        const Json *content = object("content", *message);
        if (!content) continue;
        const Flattened flat = flatten(*content);
        out.attachmentsNotImported += flat.extras;
        const QString text = trimmed(flat.text);
        if (text.isEmpty()) {
            // A message holding only extras is already counted in attachmentsNotImported, so it is
            // not counted as skipped too.
            if (flat.extras == 0) ++out.messagesSkipped;
            continue;
        }
        ImportedMessage kept;
        // The node's key in the mapping stands in when the message has no id.
        kept.id = QStringLiteral("chatgpt-") + stringAt(*message, "id").value_or(QString::fromStdString(*id));
        kept.roleRaw = *role;
        kept.text = text;
        // Only kept messages reach the time order, root first, so a skipped one cannot shift the
        // times of the rest.
        kept.createdAt = order.next(secondsDate("create_time", *message));
        if (metadata) kept.model = stringAt(*metadata, "model_slug");
        out.messages.append(std::move(kept));
    }
    out.branchPointsSkipped = branches;
    out.createdAt = conversationTime(ownTime, out.messages);
    return out;
}

// Takes the messages in list order, with no tree to walk. Refuses only a record whose
// chat_messages is not an array.
std::optional<ImportedConversation> ChatArchiveReader::parseClaude(const Json &conversation) {
    const Json *list = array("chat_messages", conversation);
    if (!list) return std::nullopt;
    ImportedConversation out;
    out.source = ImportSource::claude;
    const auto uuid = stringAt(conversation, "uuid");
    const std::optional<double> ownTime = isoDate("created_at", conversation);
    out.id = QStringLiteral("claude-") + (uuid ? *uuid : substituteId(ownTime, stringAt(conversation, "name")));
    const QString name = trimmed(stringAt(conversation, "name").value_or(QString()));
    out.title = name.isEmpty() ? QStringLiteral("Imported chat") : name;
    TimeOrder order;
    for (const Json &element : *list) {
        if (!element.is_object()) continue;
        const QString role = stringAt(element, "sender").value_or(stringAt(element, "role").value_or(QString()));
        QString roleRaw;
        if (role == QLatin1String("human") || role == QLatin1String("user")) roleRaw = QStringLiteral("user");
        else if (role == QLatin1String("assistant")) roleRaw = QStringLiteral("assistant");
        else {
            ++out.messagesSkipped;
            continue;
        }
        QStringList pieces;
        if (const Json *content = array("content", element))
            for (const Json &item : *content)
                if (nonEmptyObject(&item) && stringAt(item, "type") == QLatin1String("text"))
                    if (auto t = stringAt(item, "text")) pieces << *t;
        QString text = pieces.join(QLatin1Char('\n'));
        // The plain text field is used only when the content items give nothing but white space,
        // so text present in both places is not imported twice.
        if (trimmed(text).isEmpty()) text = stringAt(element, "text").value_or(QString());
        // Counted before the blank test below, so the attachments of a message that is then
        // skipped still show in the report.
        if (const Json *a = array("attachments", element)) out.attachmentsNotImported += qint64(a->size());
        if (const Json *f = array("files", element)) out.attachmentsNotImported += qint64(f->size());
        text = trimmed(text);
        if (text.isEmpty()) {
            ++out.messagesSkipped;
            continue;
        }
        ImportedMessage kept;
        if (auto id = stringAt(element, "uuid")) kept.id = QStringLiteral("claude-") + *id;
        else
            kept.id = QStringLiteral("claude-") + uuid.value_or(QString()) + QLatin1Char('-') +
                      QString::number(out.messages.size());
        kept.roleRaw = roleRaw;
        kept.text = text;
        kept.createdAt = order.next(isoDate("created_at", element));
        out.messages.append(std::move(kept));
    }
    out.createdAt = conversationTime(ownTime, out.messages);
    return out;
}

// The key alone decides, and mapping is tested first. When the chosen parser refuses, the other
// one is not tried.
std::optional<ImportedConversation> ChatArchiveReader::parseRecord(const Json &record) {
    if (!record.is_object()) return std::nullopt;
    if (record.contains("mapping")) return parseChatGPT(record);
    if (record.contains("chat_messages")) return parseClaude(record);
    return std::nullopt;
}

}  // namespace pellix::chatimport
