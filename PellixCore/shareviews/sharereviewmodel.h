#pragma once

#include "accountviews/plusview.h"
#include "async/taskhandle.h"
#include "share/sharereview.h"
#include "share/shareservice.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::shareviews {

// Why creating a link failed, with the sentence the sheet shows for it.
struct ShareFailure {
    enum class Kind {
        blocked, rateLimited, signIn, limit, tooLarge, moduleOff, keyConflict, unconfirmed, internalError,
        couldNotSave, viewerAddress, other,
    };
    Kind kind = Kind::other;
    share::ShareAvailability availability = share::ShareAvailability::available;  // blocked
    std::optional<qint64> retryAfterSeconds;  // rateLimited
    QString message() const;
    bool operator==(const ShareFailure &) const = default;
};

// The state behind the review sheet of one presentation: the user's choices, the review re-run on
// each change of them, the stage of the sheet and the create. UI thread.
class ShareReviewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the share flow")
    Q_PROPERTY(QString stageName READ stageName NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(bool analyzing READ analyzing NOTIFY changed)
    Q_PROPERTY(QString kind READ kindName CONSTANT)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY changed)
    Q_PROPERTY(int expiryDays READ expiryDays WRITE setExpiryDays NOTIFY changed)
    Q_PROPERTY(bool suggestModels READ suggestModels WRITE setSuggestModels NOTIFY changed)
    Q_PROPERTY(bool hasModelSuggestions READ hasModelSuggestions CONSTANT)
    Q_PROPERTY(QString blockedText READ blockedText NOTIFY changed)
    Q_PROPERTY(bool showsOpenPlus READ showsOpenPlus NOTIFY changed)
    Q_PROPERTY(bool showsPending READ showsPending NOTIFY changed)
    Q_PROPERTY(QString pendingBody READ pendingBody NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(bool failureIsUnconfirmed READ failureIsUnconfirmed NOTIFY changed)
    Q_PROPERTY(QString confirmBody READ confirmBody NOTIFY changed)
    Q_PROPERTY(QVariantList contentSections READ contentSections NOTIFY changed)
    Q_PROPERTY(QVariantList findingRows READ findingRows NOTIFY changed)
    Q_PROPERTY(QString findingsSummary READ findingsSummary NOTIFY changed)
    Q_PROPERTY(QVariantMap meter READ meter NOTIFY changed)
    Q_PROPERTY(QVariantList problemLines READ problemLines NOTIFY changed)
    Q_PROPERTY(QVariantList expiryOptions READ expiryOptions CONSTANT)
    Q_PROPERTY(QString createdLink READ createdLink NOTIFY changed)
    Q_PROPERTY(QString createdBody READ createdBody NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
public:
    struct Stage {
        enum class Kind { review, confirming, sending, created, failed };
        Kind kind = Kind::review;
        QStringList kinds;  // confirming
        QString link;  // created
        QString recordID;  // created
        std::optional<QDateTime> expiresAt;  // created
        ShareFailure failure;  // failed
        static Stage of(Kind kind) { Stage s; s.kind = kind; return s; }
        bool operator==(const Stage &) const = default;
    };
    using Now = std::function<QDateTime()>;
    using Copy = std::function<void(const QString &)>;
    // Sources of more than this many messages are reviewed off the UI thread after an edit.
    static constexpr qsizetype synchronousMessageLimit = 300;

    ShareReviewModel(share::ShareReviewSource source, std::shared_ptr<share::ShareService> service, Now now,
                     QObject *parent = nullptr);
    ~ShareReviewModel() override;

    const share::ShareReviewResult &result() const { return m_result; }
    const QHash<QString, share::ShareMessage> &shownByID() const { return m_shownByID; }
    const Stage &stage() const { return m_stage; }
    // The sheet writes only `review`, to leave the confirmation.
    void setStage(const Stage &stage);
    const std::optional<share::ShareAvailability> &availability() const { return m_availability; }
    const std::optional<share::PendingShareCreate> &pending() const { return m_pending; }
    bool analyzing() const { return m_analyzing; }
    int expiryDays() const { return m_expiryDays; }
    void setExpiryDays(int days);
    bool suggestModels() const { return m_suggestModels; }
    void setSuggestModels(bool on);
    const share::ShareReviewChoices &choices() const { return m_choices; }
    void setChoices(share::ShareReviewChoices choices);
    const share::ShareReviewSource &baseSource() const { return m_baseSource; }
    bool canCreate() const;
    bool hasModelSuggestions() const;
    // How many reviews were started since construction (the first one included).
    int analysisCount() const { return m_generation + 1; }

    Q_INVOKABLE bool isIncluded(const QString &id) const { return !m_choices.excluded.contains(id); }
    Q_INVOKABLE void setIncluded(const QString &id, bool included);
    Q_INVOKABLE bool isRedacted(const QString &id) const { return m_choices.redacted.contains(id); }
    Q_INVOKABLE void setRedacted(const QString &id, bool redacted);
    void setMasked(const share::ShareFindingState &finding, bool masked);
    // The finding of the current result with this key; nothing for an unknown key.
    Q_INVOKABLE void setMaskedByKey(const QString &key, bool masked);
    std::optional<share::SharePackAgent> shownAgent(qsizetype index) const;
    std::optional<share::SharePackPersona> shownPersona(qsizetype index) const;

    QCoro::Task<void> appeared();
    Q_INVOKABLE void appear();
    Q_INVOKABLE void createTapped();
    // Starts the create only with what the dialog named; anything else returns to the review.
    Q_INVOKABLE void confirmKept();
    Q_INVOKABLE void backFromConfirm();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void startOver();
    // The running create or resume, for those who wait on it.
    const async::TaskHandle &createTask() const { return m_createTask; }

    // The form's rows shown in full (view state, kept across reviews).
    Q_INVOKABLE void toggleExpanded(const QString &key);
    bool isExpanded(const QString &key) const { return m_expanded.contains(key); }
    // The created view's copy: the link to the clipboard, then the status line.
    Q_INVOKABLE void copyLink();
    void setCopy(Copy copy) { m_copy = std::move(copy); }

    QString stageName() const;
    QString kindName() const;
    QString title() const { return m_choices.title; }
    void setTitle(const QString &title);
    QString notes() const { return m_choices.notes; }
    void setNotes(const QString &notes);
    QString blockedText() const;
    // The account screens the blocked section leads to while signed out; none: the line stands alone.
    void setAccountScreens(accountviews::PlusSettingsEntries *screens);
    // "Open Pellix Plus": signed out, with an account runtime installed.
    bool showsOpenPlus() const;
    // The account screen, owned by `owner`, while the row shows; otherwise nothing.
    Q_INVOKABLE QObject *makeAccountScreen(QObject *owner) const;
    bool showsPending() const { return m_pending && m_stage.kind != Stage::Kind::sending; }
    QString pendingBody() const;
    QString failureText() const;
    bool failureIsUnconfirmed() const;
    QString confirmBody() const;
    QVariantList contentSections() const;
    QVariantList findingRows() const;
    QString findingsSummary() const;
    QVariantMap meter() const;
    QVariantList problemLines() const;
    QVariantList expiryOptions() const;
    QString createdLink() const { return m_stage.kind == Stage::Kind::created ? m_stage.link : QString(); }
    QString createdBody() const;
    bool copied() const { return m_copied; }

    // The stage an outcome of a create or resume leads to; none: nothing was there to resume.
    static Stage stageFor(const std::optional<share::ShareCreateOutcome> &outcome);
    // The created view's body: the expiry in the user's locale, or "the date you chose".
    static QString createdBodyFor(const std::optional<QDateTime> &expiresAt);
    // The speaker's name of a message as the rows show it.
    static QString speakerName(const share::ShareSourceMessage &message);
    // Whether a text needs "Show all": 161 user-perceived characters or more.
    static bool needsExpand(const QString &text);

Q_SIGNALS:
    void changed();

private:
    share::ShareReviewSource reviewSource() const;
    void reanalyze();
    void apply(share::ShareReviewResult result);
    void startCreate();
    void finish(const std::optional<share::ShareCreateOutcome> &outcome);
    void refreshPending();
    void setStageInternal(Stage stage);

    share::ShareReviewResult m_result;
    QHash<QString, share::ShareMessage> m_shownByID;
    Stage m_stage;
    std::optional<share::ShareAvailability> m_availability;
    std::optional<share::PendingShareCreate> m_pending;
    bool m_analyzing = false;
    int m_expiryDays = share::ShareLimits::defaultExpiryDays;
    bool m_suggestModels = false;
    share::ShareReviewChoices m_choices;
    share::ShareReviewSource m_baseSource;
    std::shared_ptr<share::ShareService> m_service;
    std::shared_ptr<const share::ShareReview> m_review;
    Now m_now;
    int m_generation = 0;
    async::TaskHandle m_createTask;
    QSet<QString> m_expanded;
    bool m_copied = false;
    Copy m_copy;
    QPointer<accountviews::PlusSettingsEntries> m_accountScreens;
};

}  // namespace pellix::shareviews
