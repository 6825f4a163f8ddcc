#pragma once

#include "account/plusapierror.h"
#include "account/plusclock.h"
#include "account/plusfeatures.h"
#include "share/shareapiclient.h"
#include "share/sharecodec.h"
#include "share/sharelinks.h"
#include "share/sharereader.h"
#include "share/shareregistry.h"
#include "share/sharereview.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pellix::share {

enum class ShareAvailability { available, unavailable, serverOff, notSignedIn };

// The availability tests; every function is callable from any thread.
struct ShareGate {
    std::function<bool()> buildEnabled;
    std::function<std::optional<bool>()> sharesFlag;
    std::function<bool()> signedIn;
    std::function<QSet<account::PlusFeature>()> clientSupport;

    ShareAvailability forCreate() const;
    bool canOpen() const;
    bool canManage() const;
};

struct ShareCreateOutcome {
    enum class Kind {
        created, blocked, invalid, rateLimited, failed, signInRequired, limitReached, tooLarge,
        moduleDisabled, keyConflict, redactionLeak, couldNotSaveAttempt, unconfirmed,
        unexpectedViewerAddress, busy,
    };
    Kind kind = Kind::failed;
    QString link;  // created
    ShareRecord record;  // created
    std::optional<QDateTime> expiresAt;  // created
    ShareAvailability availability = ShareAvailability::available;  // blocked
    QList<ShareReviewProblem> problems;  // invalid
    std::optional<qint64> retryAfterSeconds;  // rateLimited
    std::optional<int> status;  // failed

    static ShareCreateOutcome of(Kind kind) { ShareCreateOutcome o; o.kind = kind; return o; }
    static ShareCreateOutcome failedWith(std::optional<int> status);
    // Two created outcomes are equal when their records are; link and expiry are not compared.
    bool operator==(const ShareCreateOutcome &other) const;
};
QDebug operator<<(QDebug d, const ShareCreateOutcome &outcome);

struct ShareOpenOutcome {
    enum class Kind { opened, rateLimited, cannotOpen, failed, badLink, notAvailable, moduleDisabled, unsupported, offline };
    Kind kind = Kind::failed;
    QString id;  // opened
    std::optional<OpenedShare> share;  // opened
    std::optional<QDateTime> expiresAt;  // opened
    qint64 viewCount = 0;  // opened
    bool importedBefore = false;  // opened
    std::optional<qint64> retryAfterSeconds;  // rateLimited
    QString code;  // cannotOpen
    std::optional<int> status;  // failed

    static ShareOpenOutcome of(Kind kind) { ShareOpenOutcome o; o.kind = kind; return o; }
    static ShareOpenOutcome cannotOpen(QString code);
    bool operator==(const ShareOpenOutcome &) const = default;
};

// Maps a failed fetch to its outcome.
ShareOpenOutcome openOutcomeFor(const account::PlusAPIError &error);

struct ShareReportOutcome {
    enum class Kind { rateLimited, failed, received, notAvailable, offline };
    Kind kind = Kind::failed;
    std::optional<qint64> retryAfterSeconds;  // rateLimited
    std::optional<int> status;  // failed
    static ShareReportOutcome of(Kind kind) { ShareReportOutcome o; o.kind = kind; return o; }
    bool operator==(const ShareReportOutcome &) const = default;
};

struct ShareRevokeOutcome {
    enum class Kind { rateLimited, failed, revoked, alreadyGone, signInRequired, unconfirmed };
    Kind kind = Kind::failed;
    std::optional<qint64> retryAfterSeconds;  // rateLimited
    std::optional<int> status;  // failed
    static ShareRevokeOutcome of(Kind kind) { ShareRevokeOutcome o; o.kind = kind; return o; }
    bool operator==(const ShareRevokeOutcome &) const = default;
};

struct ShareRow {
    ShareSummary summary;
    std::optional<ShareRecord> record;  // this device's record, with its key
    bool operator==(const ShareRow &) const = default;
};

struct ShareListOutcome {
    enum class Kind { loaded, rateLimited, failed, signInRequired, moduleDisabled, offline };
    Kind kind = Kind::failed;
    QList<ShareRow> rows;  // loaded
    std::optional<qint64> retryAfterSeconds;  // rateLimited
    std::optional<int> status;  // failed
    static ShareListOutcome of(Kind kind) { ShareListOutcome o; o.kind = kind; return o; }
    bool operator==(const ShareListOutcome &) const = default;
};

// Maps a failed create call to its outcome.
ShareCreateOutcome createOutcomeFor(const account::PlusAPIError &error);

// The one main-thread object doing the asynchronous work of share links.
class ShareService {
public:
    ShareService(std::shared_ptr<ShareAPI> api, std::shared_ptr<ShareRegistry> registry,
                 std::shared_ptr<PendingShareStore> pending, ShareGate gate, std::function<QCoro::Task<void>()> refreshFlags,
                 std::function<std::optional<QString>()> currentUid, std::shared_ptr<const account::PlusClock> clock,
                 ShareRandom random, ShareLinks links);

    const ShareGate &gate() const { return m_gate; }
    QCoro::Task<ShareAvailability> availability();
    QCoro::Task<ShareCreateOutcome> create(ShareReviewResult result, int expiresInDays);
    std::optional<PendingShareCreate> pendingInfo();
    QCoro::Task<std::optional<ShareCreateOutcome>> resumePending();
    void discardPending();
    // Takes the link as pasted or clicked; needs no sign-in.
    QCoro::Task<ShareOpenOutcome> open(QString linkText);
    // The account's links merged with this device's records; prunes expired records.
    QCoro::Task<ShareListOutcome> list();
    // As the signed-in owner, else (or after a refused sign-in) by the stored delete token.
    QCoro::Task<ShareRevokeOutcome> revoke(QString id);
    // Anonymous; the details never carry a key.
    QCoro::Task<ShareReportOutcome> report(QString id, ShareReportReason reason, std::optional<QString> details);
    // Account events and registry access.
    void accountChanged(const std::optional<QString> &uid);
    void signedOut();
    void wipeLocal();
    void markImported(const QString &id);
    std::optional<ShareRecord> record(const QString &id);
    bool isCreating() const { return m_creating; }
    // The links of the deployment's share host, for a screen that rebuilds or checks one.
    const ShareLinks &links() const { return m_links; }

private:
    QCoro::Task<ShareCreateOutcome> createLocked(ShareReviewResult result, int expiresInDays);
    QCoro::Task<std::optional<ShareCreateOutcome>> resumeLocked(PendingShareCreate meta);
    ShareRevokeOutcome revokeOutcomeFor(const account::PlusAPIError &error, const QString &id);
    QCoro::Task<ShareCreateOutcome> submit(PendingShareCreate meta, QString blobBase64);

    std::shared_ptr<ShareAPI> m_api;
    std::shared_ptr<ShareRegistry> m_registry;
    std::shared_ptr<PendingShareStore> m_pending;
    ShareGate m_gate;
    std::function<QCoro::Task<void>()> m_refreshFlags;
    std::function<std::optional<QString>()> m_currentUid;
    std::shared_ptr<const account::PlusClock> m_clock;
    ShareRandom m_random;
    ShareLinks m_links;
    bool m_creating = false;
};

}  // namespace pellix::share
