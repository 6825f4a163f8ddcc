#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::research {
class ResearchCoordinator;
struct ResearchReport;
}  // namespace pellix::research

namespace pellix::researchviews {

// One saved report as its sheet shows it, looked up afresh in the coordinator at each change,
// so a report deleted or replaced meanwhile shows as such at once.
class ResearchReportModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the research screen")
    Q_PROPERTY(QString reportId READ reportId NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString question READ question NOTIFY changed)
    // {heading, text, markup}: a heading's plain text, or a paragraph's escaped markup.
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString cancelledNote READ cancelledNote NOTIFY changed)
    Q_PROPERTY(QStringList unverifiedClaims READ unverifiedClaims NOTIFY changed)
    Q_PROPERTY(QStringList comparisonRows READ comparisonRows NOTIFY changed)
    Q_PROPERTY(bool compared READ compared NOTIFY changed)
    // {number, link, title, detail, retrieved}
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    Q_PROPERTY(bool canRerun READ canRerun NOTIFY changed)
    Q_PROPERTY(bool weeklyCreated READ weeklyCreated NOTIFY changed)
    Q_PROPERTY(QString weeklyTitle READ weeklyTitle NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    // The PDF shown in the preview; empty: none.
    Q_PROPERTY(QString previewPath READ previewPath NOTIFY changed)
    Q_PROPERTY(QString previewURL READ previewURL NOTIFY changed)

public:
    static inline const QString cancelledText =
        QStringLiteral("Cancelled — this is what was gathered before you stopped it.");

    explicit ResearchReportModel(research::ResearchCoordinator &coordinator, QObject *parent = nullptr);

    // A fresh presentation: no preview, and a weekly agent may be made again.
    void show(const QString &reportId);

    const QString &reportId() const { return m_reportId; }
    bool found() const;
    QString question() const;
    QVariantList blocks() const;
    QString errorText() const;
    QString cancelledNote() const;
    QStringList unverifiedClaims() const;
    QStringList comparisonRows() const;
    bool compared() const;
    QVariantList sources() const;
    bool canRerun() const;
    bool weeklyCreated() const { return m_weeklyCreated; }
    QString weeklyTitle() const;
    QString caption() const;
    const QString &previewPath() const { return m_previewPath; }
    QString previewURL() const;

    Q_INVOKABLE void exportPDF();
    Q_INVOKABLE void closePreview();
    Q_INVOKABLE void rerun();
    Q_INVOKABLE void createWeeklyStandingAgent();

Q_SIGNALS:
    void changed();
    void rerunRequested(const QString &reportId);

private:
    std::optional<research::ResearchReport> current() const;

    research::ResearchCoordinator &m_coordinator;
    QString m_reportId;
    bool m_weeklyCreated = false;
    QString m_previewPath;
};

}  // namespace pellix::researchviews
