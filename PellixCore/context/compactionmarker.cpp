#include "context/compactionmarker.h"

#include "store/chatmessage.h"
#include "text/json.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace pellix::context {

QString CompactionMarker::iso8601(store::Date date) {
    const qint64 us = store::toMicroseconds(date);
    qint64 seconds = us / 1'000'000;
    if (us % 1'000'000 < 0) --seconds;  // floor for dates before 1970
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

std::optional<store::Date> CompactionMarker::parseIso8601(const QString &text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:\\d{2})$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    const QString zone = m.captured(7);
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt(), minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (zone[0] == QLatin1Char('-') ? -1 : 1);
    }
    const QDateTime dt(day, time, Qt::OffsetFromUTC, offset);
    if (!dt.isValid()) return std::nullopt;
    return store::fromMicroseconds(dt.toSecsSinceEpoch() * 1'000'000);
}

std::optional<QString> CompactionMarker::encoded() const {
    text::OrderedJson o = text::OrderedJson::object();
    o["coveredCount"] = coveredCount;
    o["coveredThroughId"] = coveredThroughId;
    o["providerId"] = providerId;
    o["model"] = model;
    o["createdAt"] = iso8601(createdAt);
    try {
        return QString::fromStdString(text::writeCompactJson(o));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<CompactionMarker> CompactionMarker::decode(const std::optional<QString> &stored) {
    if (!stored) return std::nullopt;
    for (qsizetype i = 0; i < stored->size(); ++i) {  // must become UTF-8 without loss
        const QChar c = stored->at(i);
        if (c.isHighSurrogate() && i + 1 < stored->size() && stored->at(i + 1).isLowSurrogate()) ++i;
        else if (c.isSurrogate()) return std::nullopt;
    }
    const auto json = text::parseJson(stored->toUtf8());
    if (!json || !json->is_object()) return std::nullopt;
    auto field = [&](const char *key) -> const text::Json * {
        auto it = json->find(key);
        return it == json->end() ? nullptr : &*it;
    };
    const auto *count = field("coveredCount");
    const auto *through = field("coveredThroughId");
    const auto *provider = field("providerId");
    const auto *model = field("model");
    const auto *created = field("createdAt");
    if (!count || !through || !provider || !model || !created) return std::nullopt;
    if (!count->is_number_integer() || !through->is_string() || !provider->is_string() || !model->is_string() ||
        !created->is_string())
        return std::nullopt;
    if (count->is_number_unsigned() && count->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    const auto date = parseIso8601(QString::fromStdString(created->get<std::string>()));
    if (!date) return std::nullopt;
    CompactionMarker out;
    out.coveredCount = count->get<std::int64_t>();
    out.coveredThroughId = QString::fromStdString(through->get<std::string>());
    out.providerId = QString::fromStdString(provider->get<std::string>());
    out.model = QString::fromStdString(model->get<std::string>());
    out.createdAt = *date;
    return out;
}

ContextItem contextItem(const store::ChatMessage &message) {
    ContextItem item{message.id(), message.roleRaw(), message.content(), qint64(message.imageAttachmentCount()),
                     message.isCompactionMarker(), {}};
    if (item.isMarker)
        if (const auto marker = CompactionMarker::decode(message.compactionJSON())) item.coveredThroughId = marker->coveredThroughId;
    return item;
}

}  // namespace pellix::context
