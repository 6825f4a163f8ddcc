/*
 * Turns a ShareDocument into a ShareJSONValue tree and the tree into the plaintext bytes. Small
 * helpers build one part each, and tree() picks the parts by the document's kind. Optional or
 * empty members are mostly left out instead of being written as null or as empty lists, so the
 * presence of a member carries meaning for a reader. The timestamp functions all end in the one
 * for whole seconds, which does its own calendar arithmetic and needs no locale or time zone.
 * Nothing here checks limits; that is left to the caller.
 */
#include "share/sharedocumentwriter.h"

#include <cmath>

namespace pellix::share {

namespace {

using Obj = ShareJSONValue::Object;
using Arr = ShareJSONValue::Array;

ShareJSONValue str(const QString &s) { return ShareJSONValue::string(s); }

// Blank: nothing left after removing Unicode white space and line breaks at both ends.
bool isBlank(const QString &s) {
    // An empty string never enters the loop and so counts as blank.
    for (QChar c : s)
        if (!c.isSpace()) return false;
    return true;
}

ShareJSONValue message(const ShareMessage &m) {
    Obj o;
    o["content"] = str(m.content);
    if (m.name && !m.name->isEmpty()) o["name"] = str(*m.name);
    if (m.redacted) o["redacted"] = ShareJSONValue::boolean(true);
    o["role"] = str(m.role);
    return ShareJSONValue::object(std::move(o));
}

ShareJSONValue strings(const QList<QString> &list) {
    Arr a;
    a.reserve(list.size());
    for (const QString &s : list) a.append(str(s));
    return ShareJSONValue::array(std::move(a));
}

// The two required members are written even when empty; the other lists appear only when they have
// entries.
ShareJSONValue decision(const ShareDecision &d) {
    Obj o;
    if (!d.actionItems.isEmpty()) {
        Arr a;
        for (const ShareActionItem &i : d.actionItems)
            a.append(ShareJSONValue::object(Obj{{"assignee", str(i.assignee)}, {"item", str(i.item)}}));
        o["actionItems"] = ShareJSONValue::array(std::move(a));
    }
    o["decisions"] = strings(d.decisions);
    o["executiveSummary"] = str(d.executiveSummary);
    if (!d.keyPoints.isEmpty()) {
        Arr a;
        for (const ShareKeyPoint &k : d.keyPoints)
            a.append(ShareJSONValue::object(Obj{{"point", str(k.point)}, {"raisedBy", str(k.raisedBy)}}));
        o["keyPoints"] = ShareJSONValue::array(std::move(a));
    }
    if (!d.participants.isEmpty()) o["participants"] = strings(d.participants);
    return ShareJSONValue::object(std::move(o));
}

// Agents and personas are left out when empty, and author and description when blank, but the name
// and pack version are always there.
ShareJSONValue pack(const SharePack &p) {
    Obj o;
    if (!p.agents.isEmpty()) {
        Arr a;
        for (const SharePackAgent &ag : p.agents) {
            Obj g;
            // Image, colour and icon are tested only for being set, so an empty string in them is
            // still written.
            if (ag.avatarSystemImage) g["avatarSystemImage"] = str(*ag.avatarSystemImage);
            if (ag.modelSuggestion)
                g["modelSuggestion"] = ShareJSONValue::object(
                    Obj{{"model", str(ag.modelSuggestion->model)}, {"provider", str(ag.modelSuggestion->provider)}});
            g["name"] = str(ag.name);
            if (!ag.suggestedTools.isEmpty()) g["suggestedTools"] = strings(ag.suggestedTools);
            g["systemPrompt"] = str(ag.systemPrompt);
            if (ag.themeColorHex) g["themeColorHex"] = str(*ag.themeColorHex);
            a.append(ShareJSONValue::object(std::move(g)));
        }
        o["agents"] = ShareJSONValue::array(std::move(a));
    }
    if (p.author && !isBlank(*p.author)) o["author"] = str(*p.author);
    if (p.description && !isBlank(*p.description)) o["description"] = str(*p.description);
    o["name"] = str(p.name);
    // Numbers enter the tree as their text, which write() copies unchanged into the JSON.
    o["packVersion"] = ShareJSONValue::number(QStringLiteral("1"));
    if (!p.personas.isEmpty()) {
        Arr a;
        for (const SharePackPersona &pe : p.personas) {
            Obj g;
            if (pe.colorHex) g["colorHex"] = str(*pe.colorHex);
            if (pe.icon) g["icon"] = str(*pe.icon);
            g["name"] = str(pe.name);
            g["systemPrompt"] = str(pe.systemPrompt);
            a.append(ShareJSONValue::object(std::move(g)));
        }
        o["personas"] = ShareJSONValue::array(std::move(a));
    }
    if (p.team)
        o["team"] = ShareJSONValue::object(
            Obj{{"goal", str(p.team->goal)}, {"turns", ShareJSONValue::number(QString::number(p.team->turns))}});
    return ShareJSONValue::object(std::move(o));
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civilFromDays(qint64 z, qint64 &y, int &m, int &d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day comes
    // last, so month lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of the
    // era, year 369 of the era, day 306 of that year, which comes out as 1970-01-01.
    z += 719468;
    // An era is 400 years or 146097 days. The subtraction makes the division round down for
    // negative days: -1 falls into era -1, not 0.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era, 0
    // to 399.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0; 153 is the number of days in each run of five months from
    // March on.
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so the calendar year is one
    // higher.
    if (m <= 2) ++y;
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

ShareJSONValue ShareDocumentWriter::tree(const ShareDocument &doc) {
    Obj o;
    o["v"] = ShareJSONValue::number(QStringLiteral("1"));
    o["kind"] = str(rawValue(doc.kind));
    o["title"] = str(doc.title);
    o["createdAt"] = str(doc.createdAt);
    if (doc.notes && !isBlank(*doc.notes)) o["notes"] = str(*doc.notes);
    switch (doc.kind) {
    case ShareKind::transcript:
    case ShareKind::decision: {
        Arr a;
        a.reserve(doc.messages.size());
        for (const ShareMessage &m : doc.messages) a.append(message(m));
        // Written even when there are no messages, unlike the optional lists.
        o["messages"] = ShareJSONValue::array(std::move(a));
        if (doc.kind == ShareKind::decision && doc.decision) o["decision"] = decision(*doc.decision);
        break;
    }
    case ShareKind::agentPack:
        if (doc.pack) o["pack"] = pack(*doc.pack);
        break;
    }
    return ShareJSONValue::object(std::move(o));
}

QByteArray ShareDocumentWriter::plaintext(const ShareDocument &doc) {
    QByteArray out;
    tree(doc).write(out);
    return out;
}

QString ShareDocumentWriter::timestamp(qint64 seconds) {
    qint64 days = seconds / 86400;
    qint64 sod = seconds % 86400;
    // Division truncates towards zero, so times before 1970 need a correction: -1 gives day 0 and
    // second -1, which becomes day -1 and second 86399, or 1969-12-31T23:59:59Z.
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    qint64 y;
    int m, d;
    civilFromDays(days, y, m, d);
    // The sign is set apart so that the padding applies to the digits alone: year -5 becomes
    // -0005.
    QString year = y < 0 ? QStringLiteral("-%1").arg(-y, 4, 10, QLatin1Char('0'))
                         : QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'));
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(year, two(m), two(d), two(int(sod / 3600)), two(int(sod / 60 % 60)), two(int(sod % 60)));
}

QString ShareDocumentWriter::timestamp(double seconds) {
    // The caller must pass a finite value that fits qint64 once rounded down.
    Q_ASSERT(std::isfinite(seconds));
    return timestamp(qint64(std::floor(seconds)));
}

QString ShareDocumentWriter::timestamp(const QDateTime &when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    qint64 s = ms / 1000;
    // Rounds down before 1970 as well: -1 ms becomes second -1, while -1000 ms has no remainder
    // and stays at -1.
    if (ms % 1000 < 0) --s;
    return timestamp(s);
}

// Goes by which parts are present and not by the kind, so it can return texts that tree() would
// not write. Message roles, the model's provider, icons and colours are not among them.
QStringList ShareDocumentWriter::allTexts(const ShareDocument &doc) {
    QStringList out{doc.title};
    if (doc.notes) out << *doc.notes;
    for (const ShareMessage &m : doc.messages) {
        if (m.name) out << *m.name;
        out << m.content;
    }
    if (doc.decision) {
        const ShareDecision &d = *doc.decision;
        out << d.executiveSummary << d.decisions;
        for (const ShareKeyPoint &k : d.keyPoints) out << k.point << k.raisedBy;
        for (const ShareActionItem &a : d.actionItems) out << a.item << a.assignee;
        out << d.participants;
    }
    if (doc.pack) {
        const SharePack &p = *doc.pack;
        out << p.name;
        if (p.description) out << *p.description;
        if (p.author) out << *p.author;
        for (const SharePackAgent &a : p.agents) {
            out << a.name << a.systemPrompt;
            if (a.modelSuggestion) out << a.modelSuggestion->model;
            out << a.suggestedTools;
        }
        for (const SharePackPersona &pe : p.personas) out << pe.name << pe.systemPrompt;
        if (p.team) out << p.team->goal;
    }
    return out;
}

}  // namespace pellix::share
