#pragma once

#include "meetings/meetingrecorder.h"
#include "meetings/meetingscoordinator.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::meetingscreens {

// The model a recording is summarised with: the default agent's, when its provider may be used.
struct SummaryModel {
    QString providerId;
    QString model;
    bool permitted = false;  // false: the provider still needs the user's consent
};

// The meetings' long-lived side, owned by the root: the one recorder and coordinator and what
// happens once a recording ends (filing, and the summary when the model may be asked). Screens
// come and go over it; a recording outlives them.
class MeetingScreens : public QObject {
    Q_OBJECT
public:
    struct Services {
        meetings::MeetingsCoordinator *coordinator = nullptr;
        meetings::MeetingRecorder *recorder = nullptr;
        std::function<std::optional<SummaryModel>()> summaryModel;
        // The notice shown before a meeting first goes to an outside provider: its body for a
        // provider, and agreeing (which grants the consent).
        std::function<QString(const QString &providerId)> consentBody;
        std::function<void(const QString &providerId)> agree;
    };
    explicit MeetingScreens(Services services, QObject *parent = nullptr);

    meetings::MeetingsCoordinator *coordinator() const { return m_services.coordinator; }
    meetings::MeetingRecorder *recorder() const { return m_services.recorder; }
    std::optional<SummaryModel> summaryModel() const;

    // Stops the recording and hands the record on; the chain runs on the coordinator, not a screen.
    void stopAndProcess();
    void handOn(const meetings::MeetingRecord &record);
    std::unique_ptr<QObject> makeScreen();
    QString consentBody(const QString &providerId) const;
    void agree(const QString &providerId) const;

Q_SIGNALS:
    // A finished meeting waits for the user's consent before its summary.
    void consentNeeded(const QString &meetingId);

private:
    Services m_services;
};

class MeetingListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meetings screen")
public:
    enum Role { idRole = Qt::UserRole + 1, titleRole, subtitleRole, summaryRole, summarisingRole, errorRole };
    explicit MeetingListModel(meetings::MeetingsCoordinator *coordinator, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void refresh();

private:
    QPointer<meetings::MeetingsCoordinator> m_coordinator;
    std::vector<meetings::MeetingRecord> m_rows;
};

// One meeting: summary, decisions, action items, transcript with speaker names, and its edits.
class MeetingDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meetings screen")
    Q_PROPERTY(QString meetingId READ meetingId CONSTANT)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString summarisedWith READ summarisedWith NOTIFY changed)
    Q_PROPERTY(QString audioLine READ audioLine NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QStringList decisions READ decisions NOTIFY changed)
    Q_PROPERTY(QStringList openQuestions READ openQuestions NOTIFY changed)
    Q_PROPERTY(QVariantList actionItems READ actionItems NOTIFY changed)
    Q_PROPERTY(QVariantList transcript READ transcript NOTIFY changed)
    Q_PROPERTY(bool summarising READ summarising NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool canSummarise READ canSummarise NOTIFY changed)
    Q_PROPERTY(bool asksConsent READ asksConsent NOTIFY changed)
    Q_PROPERTY(QString consentTitle READ consentTitle CONSTANT)
    Q_PROPERTY(QString consentBody READ consentBody NOTIFY changed)
    Q_PROPERTY(QString consentAgreeTitle READ consentAgreeTitle CONSTANT)
    Q_PROPERTY(QString consentDeclineTitle READ consentDeclineTitle CONSTANT)
public:
    MeetingDetailModel(MeetingScreens *screens, QString id, QObject *parent = nullptr);
    QString meetingId() const { return m_id; }
    bool exists() const { return record().has_value(); }
    // "Summarised with <provider> · <model>".
    QString summarisedWith() const;
    // The recording's file and its size as the store reports it (0 when missing).
    QString audioLine() const;
    QString title() const;
    QString subtitle() const;
    bool hasSummary() const;
    QString summary() const;
    QStringList decisions() const;
    QStringList openQuestions() const;
    QVariantList actionItems() const;
    QVariantList transcript() const;
    bool summarising() const;
    QString errorText() const;
    QString notice() const { return m_notice; }
    bool canSummarise() const;
    bool asksConsent() const { return m_asksConsent; }
    QString consentTitle() const;
    QString consentBody() const;
    QString consentAgreeTitle() const;
    QString consentDeclineTitle() const;
    void askConsent();

    Q_INVOKABLE void rename(const QString &title);
    // "I understand, continue": the consent is granted and the summary made.
    Q_INVOKABLE void agreeToConsent();
    Q_INVOKABLE void declineConsent();
    Q_INVOKABLE void renameSpeaker(int turn, const QString &name);
    Q_INVOKABLE void summarise();
    Q_INVOKABLE void createReminder(const QString &actionId);

Q_SIGNALS:
    void changed();

private:
    std::optional<meetings::MeetingRecord> record() const;
    QPointer<MeetingScreens> m_screens;
    QString m_id;
    QString m_notice;
    bool m_asksConsent = false;
};

// The meetings screen: the list, the recorder sheet over the root's recorder, and the detail.
class MeetingsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root")
    Q_PROPERTY(QObject *meetings READ meetingsObject CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY listChanged)
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY recorderChanged)
    Q_PROPERTY(QString recorderState READ recorderState NOTIFY recorderChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recorderChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY recorderChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY recorderChanged)
    Q_PROPERTY(QVariantList liveTranscript READ liveTranscript NOTIFY recorderChanged)
    Q_PROPERTY(QString recorderMessage READ recorderMessage NOTIFY recorderChanged)
    Q_PROPERTY(QString engineName READ engineName NOTIFY recorderChanged)
    Q_PROPERTY(QString systemAudioNote READ systemAudioNote CONSTANT)
    Q_PROPERTY(QString consentNote READ consentNote NOTIFY listChanged)
    Q_PROPERTY(QObject *detail READ detailObject NOTIFY detailChanged)
public:
    static inline const QString systemAudioText = QStringLiteral("Capturing a call's audio records what this computer plays.");
    static inline const QString consentText =
        QStringLiteral("Summaries use your default agent's model. Allow it in the meeting to summarise.");

    explicit MeetingsScreenModel(MeetingScreens *screens, QObject *parent = nullptr);
    ~MeetingsScreenModel() override;

    QObject *meetingsObject() const { return m_list.get(); }
    MeetingListModel *list() const { return m_list.get(); }
    int count() const { return m_list->rowCount(); }
    bool sheetOpen() const { return m_sheetOpen || isRecording(); }
    QString recorderState() const;
    bool isRecording() const;
    QString elapsedText() const;
    QString liveText() const;
    QVariantList liveTranscript() const;
    QString recorderMessage() const;
    QString engineName() const;
    QString systemAudioNote() const { return systemAudioText; }
    QString consentNote() const;
    QObject *detailObject() const { return m_detail.get(); }
    MeetingDetailModel *detail() const { return m_detail.get(); }

    Q_INVOKABLE void openRecorder();
    Q_INVOKABLE void closeRecorder();
    // source: 0 microphone, 1 system audio, 2 both.
    Q_INVOKABLE void startRecording(const QString &title, int source);
    Q_INVOKABLE void stopRecording();
    Q_INVOKABLE void cancelRecording();
    Q_INVOKABLE void deleteMeeting(const QString &id);
    Q_INVOKABLE void openMeeting(const QString &id);
    Q_INVOKABLE void closeMeeting();

Q_SIGNALS:
    void listChanged();
    void recorderChanged();
    void detailChanged();

private:
    QPointer<MeetingScreens> m_screens;
    std::unique_ptr<MeetingListModel> m_list;
    std::unique_ptr<MeetingDetailModel> m_detail;
    bool m_sheetOpen = false;
};

}  // namespace pellix::meetingscreens
