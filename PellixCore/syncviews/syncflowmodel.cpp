/*
 * Turns the runtime's current flow into the values that the phrase screens read. The free
 * functions decide from plain arguments, while the model's methods fetch the flow, words and busy
 * state from the runtime and shape them into rows, texts and answers. The model stores none of
 * this: a flow or busy change in the runtime is passed on as the one changed signal, after which
 * readers ask again. The runtime is held through a guarded pointer and may go first, so the
 * methods that read it test it and fall back to empty or neutral values.
 */
#include "syncviews/syncflowmodel.h"

#include "syncservice/synccopy.h"
#include "viewsupport/secretclipboard.h"

namespace pellix::syncviews {

using Kind = syncservice::SyncFlowState::Kind;
using Step = syncservice::SyncFlowState::Step;
namespace Copy = syncservice::SyncCopy;

// Walks the full category list, not the set, so a category that is off still gets its row and the
// order never depends on the hash. The choose screen and the sync screen share these rows and
// differ only in the prefix, which keeps their object names apart.
QVariantList categoryRows(const QString &idPrefix, const QSet<sync::SyncCategory> &on) {
    QVariantList rows;
    for (const auto category : sync::SyncCategories::allCases) {
        const QString raw = sync::SyncCategories::wire(category);
        rows.append(QVariantMap{{QStringLiteral("raw"), raw},
                                {QStringLiteral("title"), Copy::categoryTitle(category)},
                                {QStringLiteral("detail"), Copy::categoryDetail(category)},
                                {QStringLiteral("on"), on.contains(category)},
                                {QStringLiteral("objectName"), idPrefix + raw}});
    }
    return rows;
}

// The order of the tests matters: the step is asked before the kind, so a join flow that has
// reached the verify step shows "verify" and not "join". What no test claims, such as a rotate
// flow at the choose step, ends at "working".
QString flowScreen(const std::optional<syncservice::SyncFlowState> &flow) {
    if (!flow) return QStringLiteral("working");
    if (flow->step == Step::verify) return QStringLiteral("verify");
    if (flow->step == Step::phrase) return QStringLiteral("phrase");
    if (flow->kind == Kind::join || flow->kind == Kind::unlock) return QStringLiteral("join");
    if (flow->kind == Kind::enable && flow->step == Step::choose) return QStringLiteral("choose");
    return QStringLiteral("working");
}

bool chooseEnabled(const QSet<sync::SyncCategory> &chosen) { return !chosen.isEmpty(); }

bool verifyEnabled(const QStringList &typed) {
    for (const QString &entry : typed) {
        // An empty entry counts as blank too, since all_of over no characters is true: "abc" with
        // "" answers false. An empty list has no entry to fail and answers true.
        const bool blank = std::all_of(entry.begin(), entry.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
        if (blank) return false;
    }
    return true;
}

bool joinEnabled(const QString &text, bool busy) { return !busy && !text.trimmed().isEmpty(); }

SyncFlowModel::SyncFlowModel(syncservice::SyncRuntime *runtime, QObject *parent) : QObject(parent), m_runtime(runtime) {
    connect(runtime, &syncservice::SyncRuntime::flowChanged, this, &SyncFlowModel::changed);
    connect(runtime, &syncservice::SyncRuntime::busyChanged, this, &SyncFlowModel::changed);
}

QString SyncFlowModel::screen() const { return flowScreen(m_runtime ? m_runtime->flow() : std::nullopt); }

// Goes by the screen's name and not by the flow, so title and screen cannot disagree. The join
// screen also serves unlocking, hence the further choice in joinTitle().
QString SyncFlowModel::title() const {
    const QString which = screen();
    if (which == u"choose") return Copy::chooseTitle;
    if (which == u"phrase") return Copy::phraseTitle;
    if (which == u"verify") return Copy::verifyTitle;
    if (which == u"join") return joinTitle();
    return {};
}

QVariantMap SyncFlowModel::texts() const {
    return {
        {QStringLiteral("cancel"), Copy::cancel},
        {QStringLiteral("busy"), Copy::busy},
        {QStringLiteral("chooseBody"), Copy::chooseBody},
        {QStringLiteral("introWhatLeaves"), Copy::introWhatLeaves},
        {QStringLiteral("continueLabel"), Copy::continueLabel},
        {QStringLiteral("phraseBody"), Copy::phraseBody},
        {QStringLiteral("phraseWarning"), Copy::phraseWarning(Copy::onMac)},
        {QStringLiteral("phraseAccessibility"), Copy::phraseAccessibility},
        {QStringLiteral("phraseCovered"), Copy::phraseCovered},
        {QStringLiteral("phraseCoveredHint"), Copy::phraseCoveredHint},
        {QStringLiteral("phraseCopy"), Copy::phraseCopy},
        {QStringLiteral("phraseCopied"), QStringLiteral("Copied")},
        {QStringLiteral("phraseCopyNote"), Copy::phraseCopyNote},
        {QStringLiteral("phraseWrote"), Copy::phraseWrote},
        {QStringLiteral("verifyBody"), Copy::verifyBody},
        {QStringLiteral("verifyBack"), Copy::verifyBack},
        {QStringLiteral("joinField"), Copy::joinField},
        {QStringLiteral("joinShow"), Copy::joinShow},
        {QStringLiteral("joinHide"), Copy::joinHide},
    };
}

// Without a runtime or a flow the rows are still returned, all of them off.
QVariantList SyncFlowModel::categories() const {
    const auto on = m_runtime && m_runtime->flow() ? m_runtime->flow()->categories : QSet<sync::SyncCategory>{};
    return categoryRows(QStringLiteral("sync.choose."), on);
}

QStringList SyncFlowModel::preselected() const {
    QStringList raws;
    if (!m_runtime || !m_runtime->flow()) return raws;
    // The set has no order of its own, so the names are collected by walking the category list;
    // they come out in the same order as the rows of categories().
    for (const auto category : sync::SyncCategories::allCases)
        if (m_runtime->flow()->categories.contains(category)) raws.append(sync::SyncCategories::wire(category));
    return raws;
}

QVariantList SyncFlowModel::phraseCells() const {
    QVariantList cells;
    if (!m_runtime) return cells;
    const QStringList words = m_runtime->phraseWords();
    // The index counts from 0 and what is shown counts from 1: the third word, at i = 2, gets the
    // number "3." and the object name "sync.phrase.word.3".
    for (int i = 0; i < words.size(); ++i)
        cells.append(QVariantMap{{QStringLiteral("number"), QString::number(i + 1) + u'.'},
                                 {QStringLiteral("word"), words[i]},
                                 {QStringLiteral("label"), Copy::phraseWord(i + 1, words[i])},
                                 {QStringLiteral("objectName"), QStringLiteral("sync.phrase.word.") + QString::number(i + 1)}});
    return cells;
}

QVariantList SyncFlowModel::verifyFields() const {
    QVariantList fields;
    if (!m_runtime || !m_runtime->flow()) return fields;
    const auto &positions = m_runtime->flow()->checkPositions;
    // Two counts meet here. The stored position is an index into the phrase and gets 1 added for
    // the label, while the object name counts the rows. Positions 2, 7 and 11 ask for words 3, 8
    // and 12 in fields named 1, 2 and 3, and only the third row has "last" set.
    for (std::size_t i = 0; i < positions.size(); ++i)
        fields.append(QVariantMap{{QStringLiteral("label"), Copy::verifyField(positions[i] + 1)},
                                  {QStringLiteral("objectName"), QStringLiteral("sync.verify.field.") + QString::number(i + 1)},
                                  {QStringLiteral("last"), i + 1 == positions.size()}});
    return fields;
}

QString SyncFlowModel::verifyConfirmText() const {
    const bool rotate = m_runtime && m_runtime->flow() && m_runtime->flow()->kind == Kind::rotate;
    return rotate ? Copy::keyAction : Copy::verifyConfirm;
}

QString SyncFlowModel::verifyWrongText() const {
    return m_runtime && m_runtime->flow() && m_runtime->flow()->verifyFailed ? Copy::verifyWrong : QString();
}

// Unlock flows share the join screen, and the three texts below switch on this one test. Without a
// flow it is false, so they read as for joining.
bool SyncFlowModel::isUnlock() const { return m_runtime && m_runtime->flow() && m_runtime->flow()->kind == Kind::unlock; }
QString SyncFlowModel::joinTitle() const { return isUnlock() ? Copy::unlockTitle : Copy::joinTitle; }
QString SyncFlowModel::joinBody() const { return isUnlock() ? Copy::unlockBody : Copy::joinBody; }
QString SyncFlowModel::joinActionText() const { return isUnlock() ? Copy::unlockAction : Copy::joinAction; }

QString SyncFlowModel::errorText() const {
    return m_runtime && m_runtime->flow() ? m_runtime->flow()->error.value_or(QString()) : QString();
}

bool SyncFlowModel::canContinue(const QStringList &chosen) const {
    QSet<sync::SyncCategory> set;
    // Names that match no category are dropped, so a list holding only such names leaves the set
    // empty and answers false, just as an empty list does.
    for (const QString &raw : chosen)
        if (auto c = sync::SyncCategories::fromRawValue(raw)) set.insert(*c);
    return chooseEnabled(set);
}

bool SyncFlowModel::canJoin(const QString &text) const { return joinEnabled(text, m_runtime && m_runtime->busy()); }

void SyncFlowModel::copyPhrase() const {
    // The words are fetched at the moment of copying; the model holds no copy of the phrase.
    if (m_runtime) viewsupport::SecretClipboard::copy(m_runtime->phraseWords().join(u' '));
}

}  // namespace pellix::syncviews
