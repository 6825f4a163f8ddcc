/*
 * Presents the model picker to QML: three row models for the lists and properties for the texts
 * and page choice around them. The owner feeds in models and selection, QML calls the invokable
 * methods, and both paths end in a rebuild that emits the shared changed(). Requests to select,
 * refresh or close leave as signals and alter nothing here by themselves, so a selection shows
 * only after the owner calls setSelection().
 */
#pragma once

#include "chatviews/localmodeldownloads.h"
#include "chatviews/modelpickerlogic.h"
#include "chatviews/rowsmodel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace pellix::chatviews {

// The model picker's state and rows. It owns no chat data: choices leave through the signals and
// the owner changes the chat, fetches models and closes the sheet.
class ModelPickerSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString modelsHeader READ modelsHeader NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY changed)
    Q_PROPERTY(QString appleReason READ appleReason NOTIFY changed)
    Q_PROPERTY(bool showsOpenSettings READ showsOpenSettings NOTIFY changed)
    Q_PROPERTY(bool showsCheckAgain READ showsCheckAgain NOTIFY changed)
    Q_PROPERTY(bool localEmpty READ localEmpty NOTIFY changed)
    Q_PROPERTY(bool showsCatalogRows READ showsCatalogRows NOTIFY changed)
    Q_PROPERTY(QString catalogButtonTitle READ catalogButtonTitle NOTIFY changed)
    Q_PROPERTY(RowsModel *providerRows READ providerRows CONSTANT)
    Q_PROPERTY(RowsModel *modelRows READ modelRows CONSTANT)
    Q_PROPERTY(RowsModel *catalogRows READ catalogRows CONSTANT)

public:
    // appleStatus: read now and at each check.
    ModelPickerSheet(std::vector<ModelPickerProvider> providers, QString selectedProviderId,
                     std::optional<QString> selectedModel, LocalModelDownloads *localModels,
                     store::AppleIntelligence::StatusSource appleStatus, QObject *parent = nullptr);

    // The owner's inputs.
    void setModels(const QStringList &models, bool isLoading);
    // For an on-device model pass its display name, as that is what the rows are compared with.
    void setSelection(const QString &providerId, const std::optional<QString> &model);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // The provider last browsed wins over the selected one: with A selected and B tapped, this
    // gives B even if B can't be selected.
    QString viewedProviderId() const { return m_browsing.value_or(m_selectedProviderId); }
    QString viewedProviderName() const;
    QString modelsHeader() const { return QStringLiteral("Models \u00B7 ") + viewedProviderName(); }
    // "apple", "local", "loading", "empty", "models" or "noMatch".
    QString content() const;
    // Shows the query as typed, though matching trims and lower-cases it.
    QString noMatchText() const { return QStringLiteral("No models match \"") + m_query + QLatin1Char('"'); }
    AppleIntelligenceStatus apple() const { return m_apple; }
    // Empty when the status has no reason to give.
    QString appleReason() const { return store::AppleIntelligence::reason(m_apple).value_or(QString()); }
    bool showsOpenSettings() const { return store::AppleIntelligence::canOpenSettings(m_apple); }
    bool showsCheckAgain() const { return store::AppleIntelligence::canChange(m_apple); }
    bool localEmpty() const;
    // A search shows the catalogue too, so models not yet downloaded can be found without opening
    // it first.
    bool showsCatalogRows() const { return m_localCatalogOpen || !m_query.isEmpty(); }
    QString catalogButtonTitle() const;
    ProviderAvailability availability(const QString &providerId) const;

    // The pointers stay the same for the sheet's life and only the rows change, as the CONSTANT
    // properties require.
    RowsModel *providerRows() const { return m_providerRows; }
    RowsModel *modelRows() const { return m_modelRows; }
    RowsModel *catalogRows() const { return m_catalogRows; }

    Q_INVOKABLE void selectProvider(const QString &providerId);
    Q_INVOKABLE void selectModel(const QString &modelId);
    Q_INVOKABLE void openCatalog();
    // On appearance, on becoming active, and from "Check again".
    Q_INVOKABLE void checkApple();
    Q_INVOKABLE void download(const QString &entryId);
    Q_INVOKABLE void refresh() { Q_EMIT refreshRequested(); }
    Q_INVOKABLE void close() { Q_EMIT closeRequested(); }

Q_SIGNALS:
    void changed();
    void selectProviderRequested(const QString &providerId);
    // For on-device models modelId carries the display name, not the entry's id.
    void selectModelRequested(const QString &providerId, const QString &modelId);
    void refreshRequested();
    void closeRequested();

private:
    void rebuild();
    std::vector<LocalModelEntry> allLocal() const;

    // Set by the constructor only; a changed provider list needs a new sheet.
    std::vector<ModelPickerProvider> m_providers;
    QString m_selectedProviderId;
    std::optional<QString> m_selectedModel;
    QStringList m_models;
    bool m_isLoading = false;
    // Not owned. The pointer turns null if the source is destroyed, so each use checks it first.
    QPointer<LocalModelDownloads> m_localModels;
    QString m_query;
    // Empty until the first selectProvider(), and never emptied again.
    std::optional<QString> m_browsing;
    // Must stay above m_apple, whose first value comes from calling it.
    store::AppleIntelligence::StatusSource m_appleStatus;
    AppleIntelligenceStatus m_apple;
    // Once true it stays true for the life of the sheet.
    bool m_localCatalogOpen = false;
    RowsModel *m_providerRows;
    RowsModel *m_modelRows;
    RowsModel *m_catalogRows;
};

}  // namespace pellix::chatviews
