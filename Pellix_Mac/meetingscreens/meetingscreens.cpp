/*
 * Connects the meeting recorder and the coordinator, which keeps and summarises the records, to
 * the models that the views show. A finished recording goes through handOn(), which summarises it
 * at once, or saves it and asks for consent, depending on the summary model in force. The list
 * keeps a copy of the records and is refilled when the coordinator reports a change, while the
 * detail keeps only a meeting's id and looks the record up on each read. Long work runs as tasks
 * whose callbacks are bound to the recorder or the coordinator, so a view model may be gone when
 * one ends.
 */
#include "Pellix_Mac/meetingscreens/meetingscreens.h"

#include "budget/cloudconsentnotice.h"

#include <QLocale>

namespace pellix::meetingscreens {

using meetings::MeetingRecord;
using meetings::MeetingRecorder;

namespace {

// The day and month order is fixed, while the time follows the user's locale. A duration of zero
// adds no clock, so no separator is left hanging at the end.
QString dateLine(const MeetingRecord &m) {
    const QDateTime local = m.createdAt.toLocalTime();
    QString out = QLocale().toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
                  QLocale().toString(local.time(), QLocale::ShortFormat);
    if (m.duration > 0) out += QStringLiteral(" · ") + MeetingRecord::clock(m.duration);
    return out;
}

// Runs a task to its end with `context` holding it, from a synchronous caller.
template <class T, class F>
void detach(QCoro::Task<T> task, QObject *context, F done) {
    // QCoro does not call `done` if the context is destroyed before the task ends. The task is
    // moved because it cannot be copied.
    QCoro::connect(std::move(task), context, std::move(done));
}

}  // namespace

// The recorder and the coordinator must both be given, as they are used without a check; the
// callbacks in Services may be empty.
MeetingScreens::MeetingScreens(Services services, QObject *parent) : QObject(parent), m_services(std::move(services)) {
    // A recording that stopped itself (a full disk) is handed on like one the user stopped.
    connect(m_services.recorder, &MeetingRecorder::stoppedItself, this, &MeetingScreens::handOn);
}

// Asked anew on each call, so a new choice of model or a consent just given counts at once. An
// empty callback reads as no model chosen.
std::optional<SummaryModel> MeetingScreens::summaryModel() const {
    return m_services.summaryModel ? m_services.summaryModel() : std::nullopt;
}

// Three ways: a permitted model files and summarises the meeting in one task; a model without
// consent saves it and raises consentNeeded; no model at all only saves it.
void MeetingScreens::handOn(const MeetingRecord &record) {
    auto *coordinator = m_services.coordinator;
    const auto model = summaryModel();
    if (model && model->permitted) {
        detach(coordinator->process(record, model->providerId, model->model), coordinator, [] {});
        return;
    }
    // Saved before the signal, because the detail that consentNeeded opens looks the record up by
    // its id.
    coordinator->fileAndSave(record);
    // The detail asks for consent there, then summarises.
    if (model) Q_EMIT consentNeeded(record.id);
}

QString MeetingScreens::consentBody(const QString &providerId) const {
    return m_services.consentBody ? m_services.consentBody(providerId) : QString();
}

void MeetingScreens::agree(const QString &providerId) const {
    if (m_services.agree) m_services.agree(providerId);
}

// The callback is bound to the coordinator, not to this object, so it has to check through the
// QPointer that this object still exists. A stop that yields no record hands nothing on.
void MeetingScreens::stopAndProcess() {
    QPointer<MeetingScreens> self(this);
    detach(m_services.recorder->stop(), m_services.coordinator, [self](const std::optional<MeetingRecord> &record) {
        if (self && record) self->handOn(*record);
    });
}

// The caller owns the screen, which keeps a pointer to this object and so must not be used after
// it.
std::unique_ptr<QObject> MeetingScreens::makeScreen() { return std::make_unique<MeetingsScreenModel>(this); }

MeetingListModel::MeetingListModel(meetings::MeetingsCoordinator *coordinator, QObject *parent)
    : QAbstractListModel(parent), m_coordinator(coordinator) {
    refresh();
}

// The rows are exchanged between the two reset calls, so that views drop their old indexes and
// read every row again. That also renews the summarising and error roles, which are not part of
// the rows.
void MeetingListModel::refresh() {
    beginResetModel();
    m_rows = m_coordinator ? m_coordinator->meetings() : std::vector<MeetingRecord>{};
    endResetModel();
}

// The list is flat: Qt expects 0 for the children of any valid row.
int MeetingListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant MeetingListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
    const MeetingRecord &m = m_rows[size_t(index.row())];
    switch (role) {
    case idRole: return m.id;
    case titleRole: return m.title.isEmpty() ? QStringLiteral("Untitled meeting") : m.title;
    case subtitleRole: return dateLine(m);
    case summaryRole: return m.summary ? m.summary->summary : QString();
    // This and the error are asked of the coordinator at each read, since the record does not hold
    // them.
    case summarisingRole: return m_coordinator && m_coordinator->isSummarising(m.id);
    case errorRole: return m_coordinator ? m_coordinator->lastError(m.id).value_or(QString()) : QString();
    }
    return {};
}

// QML reaches a role only by its name here, so a role added to data() needs an entry too.
QHash<int, QByteArray> MeetingListModel::roleNames() const {
    return {{idRole, "meetingId"},     {titleRole, "title"},       {subtitleRole, "subtitle"},
            {summaryRole, "summary"}, {summarisingRole, "summarising"}, {errorRole, "errorText"}};
}

// With only the id held there is no copy to keep up to date: passing on the coordinator's signal
// makes the views read the getters again.
MeetingDetailModel::MeetingDetailModel(MeetingScreens *screens, QString id, QObject *parent)
    : QObject(parent), m_screens(screens), m_id(std::move(id)) {
    connect(screens->coordinator(), &meetings::MeetingsCoordinator::changed, this, &MeetingDetailModel::changed);
}

// Empty when the coordinator has no such meeting; the getters then answer with empty texts and
// lists instead of failing.
std::optional<MeetingRecord> MeetingDetailModel::record() const {
    return m_screens ? m_screens->coordinator()->meeting(m_id) : std::nullopt;
}

QString MeetingDetailModel::title() const {
    const auto r = record();
    return r ? r->title : QString();
}
QString MeetingDetailModel::subtitle() const {
    const auto r = record();
    return r ? dateLine(*r) : QString();
}
bool MeetingDetailModel::hasSummary() const {
    const auto r = record();
    return r && r->summary;
}
QString MeetingDetailModel::summary() const {
    const auto r = record();
    return r && r->summary ? r->summary->summary : QString();
}
QStringList MeetingDetailModel::decisions() const {
    const auto r = record();
    return r && r->summary ? r->summary->decisions : QStringList();
}
QStringList MeetingDetailModel::openQuestions() const {
    const auto r = record();
    return r && r->summary ? r->summary->openQuestions : QStringList();
}
QVariantList MeetingDetailModel::actionItems() const {
    QVariantList out;
    const auto r = record();
    if (!r || !r->summary) return out;
    for (const auto &i : r->summary->actionItems) {
        // Joined from the parts that exist: owner "Ann" and due "Friday" give "Ann · Friday", a
        // due date alone gives "Friday", and neither gives an empty text.
        QStringList detail;
        if (i.owner) detail << *i.owner;
        if (i.due) detail << *i.due;
        out << QVariantMap{{"id", i.id}, {"title", i.title}, {"detail", detail.join(QStringLiteral(" · "))},
                           {"reminderCreated", i.reminderCreated}};
    }
    return out;
}
QVariantList MeetingDetailModel::transcript() const {
    QVariantList out;
    const auto r = record();
    if (!r) return out;
    for (const auto &s : r->segments)
        if (s.isFinal)
            out << QVariantMap{{"time", MeetingRecord::clock(s.start)},
                               {"speaker", r->speakerName(s.turn)},
                               {"turn", s.turn},
                               // The rename field starts from the stored name, never the default label.
                               {"storedName", r->speakerNames.contains(s.turn) ? r->speakerNames.at(s.turn) : QString()},
                               {"text", s.text}};
    return out;
}
bool MeetingDetailModel::summarising() const { return m_screens && m_screens->coordinator()->isSummarising(m_id); }
QString MeetingDetailModel::errorText() const {
    // An earlier summary stays on screen; a failed new attempt does not replace it.
    if (!m_screens || hasSummary()) return {};
    return m_screens->coordinator()->lastError(m_id).value_or(QString());
}
QString MeetingDetailModel::summarisedWith() const {
    const auto r = record();
    if (!r || !r->summary) return {};
    return QStringLiteral("Summarised with ") + r->summary->providerId + QStringLiteral(" · ") + r->summary->model;
}
QString MeetingDetailModel::audioLine() const {
    const qint64 size = m_screens ? m_screens->coordinator()->store().audioFileSize(m_id) : 0;
    return QStringLiteral("Click a speaker label to rename it. The recording is kept at ") + meetings::MeetingStore::audioFile +
           QStringLiteral(" (") + QLocale().formattedDataSize(size) + QStringLiteral(") on this device only.");
}
// False for a model that still lacks consent, although summarise() accepts that case and asks for
// the consent.
bool MeetingDetailModel::canSummarise() const {
    const auto model = m_screens ? m_screens->summaryModel() : std::nullopt;
    return model && model->permitted && !summarising();
}

void MeetingDetailModel::rename(const QString &title) {
    // A title of spaces alone reaches the coordinator as an empty one. A speaker's name, below, is
    // passed on as typed.
    if (m_screens) m_screens->coordinator()->rename(m_id, title.trimmed());
}
void MeetingDetailModel::renameSpeaker(int turn, const QString &name) {
    if (m_screens) m_screens->coordinator()->renameSpeaker(m_id, turn, name);
}
QString MeetingDetailModel::consentTitle() const { return budget::CloudConsentNotice::title(); }
QString MeetingDetailModel::consentAgreeTitle() const { return budget::CloudConsentNotice::agreeTitle(); }
QString MeetingDetailModel::consentDeclineTitle() const { return budget::CloudConsentNotice::declineTitle(); }
QString MeetingDetailModel::consentBody() const {
    const auto model = m_screens ? m_screens->summaryModel() : std::nullopt;
    return model ? m_screens->consentBody(model->providerId) : QString();
}

// Only raises the flag and has the views read it; the answer comes back through agreeToConsent()
// or declineConsent().
void MeetingDetailModel::askConsent() {
    m_asksConsent = true;
    Q_EMIT changed();
}

// The consent is stored before summarise(), which fetches the model again and looks at its
// permission. If that still says no, the question is raised once more; if no model is left, the
// notice is shown instead.
void MeetingDetailModel::agreeToConsent() {
    const auto model = m_screens ? m_screens->summaryModel() : std::nullopt;
    m_asksConsent = false;
    if (model) m_screens->agree(model->providerId);
    summarise();
}

// Nothing is stored about the refusal, so the next summarise() asks again.
void MeetingDetailModel::declineConsent() {
    m_asksConsent = false;
    Q_EMIT changed();
}

// Starts the work only with a permitted model. Without any model it leaves a notice, and with one
// that lacks consent it stops at the question, from where agreeToConsent() calls it again.
void MeetingDetailModel::summarise() {
    if (!m_screens) return;
    const auto model = m_screens->summaryModel();
    if (!model) {
        m_notice = MeetingsScreenModel::consentText;
        Q_EMIT changed();
        return;
    }
    if (!model->permitted) {
        askConsent();
        return;
    }
    auto *coordinator = m_screens->coordinator();
    // Bound to the coordinator because this detail may be closed while the summary is being made.
    detach(coordinator->summarise(m_id, model->providerId, model->model), coordinator, [] {});
}
void MeetingDetailModel::createReminder(const QString &actionId) {
    if (!m_screens) return;
    QPointer<MeetingDetailModel> self(this);
    detach(m_screens->coordinator()->createReminder(m_id, actionId), m_screens->coordinator(),
           [self](const std::optional<QString> &message) {
               // The detail may have been closed before the answer came.
               if (!self) return;
               // The task answers with a message to show, or with nothing when the reminder was
               // made.
               self->m_notice = message.value_or(QStringLiteral("Reminder added."));
               Q_EMIT self->changed();
           });
}

MeetingsScreenModel::MeetingsScreenModel(MeetingScreens *screens, QObject *parent)
    : QObject(parent), m_screens(screens), m_list(std::make_unique<MeetingListModel>(screens->coordinator())) {
    // The list is refilled first, so that whoever hears listChanged finds the new rows.
    connect(screens->coordinator(), &meetings::MeetingsCoordinator::changed, this, [this] {
        m_list->refresh();
        Q_EMIT listChanged();
    });
    connect(screens->recorder(), &MeetingRecorder::changed, this, &MeetingsScreenModel::recorderChanged);
    // openMeeting() always puts a new detail in m_detail, so it can be asked for consent right
    // after.
    connect(screens, &MeetingScreens::consentNeeded, this, [this](const QString &id) {
        openMeeting(id);
        m_detail->askConsent();
    });
    // Last, after the connections, so that a change reported while loading reaches the list.
    screens->coordinator()->reload();
}

MeetingsScreenModel::~MeetingsScreenModel() = default;

QString MeetingsScreenModel::recorderState() const {
    switch (m_screens->recorder()->state()) {
    case MeetingRecorder::State::idle: return QStringLiteral("idle");
    case MeetingRecorder::State::preparing: return QStringLiteral("preparing");
    case MeetingRecorder::State::recording: return QStringLiteral("recording");
    case MeetingRecorder::State::finishing: return QStringLiteral("finishing");
    case MeetingRecorder::State::failed: return QStringLiteral("failed");
    }
    return {};
}
bool MeetingsScreenModel::isRecording() const { return m_screens && m_screens->recorder()->isRecording(); }
QString MeetingsScreenModel::elapsedText() const { return MeetingRecord::clock(m_screens->recorder()->elapsed()); }
QString MeetingsScreenModel::liveText() const { return m_screens->recorder()->liveText(); }
// Takes each segment the recorder holds, final or not, and names no speakers.
QVariantList MeetingsScreenModel::liveTranscript() const {
    QVariantList out;
    for (const auto &s : m_screens->recorder()->segments())
        out << QVariantMap{{"time", MeetingRecord::clock(s.start)}, {"text", s.text}};
    return out;
}
QString MeetingsScreenModel::recorderMessage() const { return m_screens->recorder()->message(); }
QString MeetingsScreenModel::engineName() const { return m_screens->recorder()->engineName(); }
// Shown only while a model is chosen but not yet permitted; with no model, or a permitted one, the
// text is empty.
QString MeetingsScreenModel::consentNote() const {
    const auto model = m_screens ? m_screens->summaryModel() : std::nullopt;
    return model && !model->permitted ? consentText : QString();
}

void MeetingsScreenModel::openRecorder() {
    m_sheetOpen = true;
    Q_EMIT recorderChanged();
}
// Hides the sheet only: a running recording goes on until stopRecording() or cancelRecording().
void MeetingsScreenModel::closeRecorder() {
    m_sheetOpen = false;
    Q_EMIT recorderChanged();
}
void MeetingsScreenModel::startRecording(const QString &title, int source) {
    // 1 is the system audio and 2 is both; any other number, such as 0 or 7, falls back to the
    // microphone.
    const auto kind = source == 1 ? MeetingRecord::Source::systemAudio
                      : source == 2 ? MeetingRecord::Source::both
                                    : MeetingRecord::Source::microphone;
    m_sheetOpen = true;
    auto *recorder = m_screens->recorder();
    // The start runs on as a task. The signal below shows the sheet at once, and later states
    // arrive through the recorder's own signal.
    detach(recorder->start(title.trimmed(), kind, QLocale()), recorder, [] {});
    Q_EMIT recorderChanged();
}
// The sheet closes without waiting for the recorder to finish; the record is handed on later, by
// the callback in stopAndProcess().
void MeetingsScreenModel::stopRecording() {
    m_sheetOpen = false;
    m_screens->stopAndProcess();
    Q_EMIT recorderChanged();
}
// Unlike a stop, this passes no record to handOn(), so nothing is summarised and no consent is
// asked.
void MeetingsScreenModel::cancelRecording() {
    m_sheetOpen = false;
    auto *recorder = m_screens->recorder();
    detach(recorder->cancel(), recorder, [] {});
    Q_EMIT recorderChanged();
}
void MeetingsScreenModel::deleteMeeting(const QString &id) {
    // An open detail of this meeting is closed first, as it would have no record to look up after
    // the removal.
    if (m_detail && m_detail->meetingId() == id) closeMeeting();
    auto *coordinator = m_screens->coordinator();
    detach(coordinator->remove(id), coordinator, [] {});
}
void MeetingsScreenModel::openMeeting(const QString &id) {
    m_detail = std::make_unique<MeetingDetailModel>(m_screens, id);
    Q_EMIT detailChanged();
}
void MeetingsScreenModel::closeMeeting() {
    // Moved out before the signal, so that listeners already find no detail. The old object is
    // deleted later, from the event loop, because a view may still be in the middle of a call on
    // it. With nothing open, only the signal is sent.
    auto old = std::move(m_detail);
    Q_EMIT detailChanged();
    if (old) old.release()->deleteLater();
}

}  // namespace pellix::meetingscreens
