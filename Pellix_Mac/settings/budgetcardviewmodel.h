#pragma once

#include "budget/budgetmanager.h"
#include "budget/cacheusageledger.h"
#include "budget/pricebook.h"
#include "store/modelcontext.h"
#include "Pellix_Mac/settings/settingsformats.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::settings {

// The monthly budget card: the typed cap, this month's spend against it and its level.
class BudgetCardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(QString budgetText READ budgetText WRITE setBudgetText NOTIFY changed)
    Q_PROPERTY(bool hasBudget READ hasBudget NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString level READ levelName NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString amountText READ amountText NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString amountSpoken READ amountSpoken NOTIFY changed)
    Q_PROPERTY(QString raisedText READ raisedText NOTIFY changed)
    Q_PROPERTY(QString raisedSpoken READ raisedSpoken NOTIFY changed)
    Q_PROPERTY(QString footnote READ footnote NOTIFY changed)
    // What the spend counts and what the cap stops.
    Q_PROPERTY(QString countedText READ countedText CONSTANT)
public:
    // The chat cap as raised for this month, read on every refresh.
    struct Raise {
        int steps = 0;
        double chatCapUSD = 0;
    };
    // spend: this month's estimated spend in US dollars, asked on every refresh. localeId: the
    // ICU locale of the amounts; empty means the user's.
    BudgetCardViewModel(std::shared_ptr<budget::BudgetManager> budget, std::function<double()> spend,
                        std::function<Raise()> raise = {}, QString localeId = {}, QObject *parent = nullptr);

    QString budgetText() const { return m_text; }
    void setBudgetText(const QString &text);
    bool hasBudget() const { return m_budget->monthlyBudgetUSD() > 0; }
    double fraction() const { return m_budget->fractionUsed(m_spent); }
    double progress() const { return std::min(fraction(), 1.0); }
    BudgetLevel level() const { return budgetLevel(fraction()); }
    QString levelName() const;
    QString percentText() const { return budgetPercentText(fraction()); }
    QString amountText() const { return amountSentence(false); }
    QString notice() const;
    QString amountSpoken() const { return amountSentence(true); }
    // "Chat cap raised to …" while a cap is set and was raised this month, else empty.
    QString raisedText() const { return raisedSentence(false); }
    QString raisedSpoken() const { return raisedSentence(true); }
    // Why amounts carry an approximation in the user's currency; empty when they don't.
    QString footnote() const;
    QString countedText() const;
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<budget::BudgetManager> m_budget;
    QString amountSentence(bool spoken) const;
    QString raisedSentence(bool spoken) const;
    // An amount as shown, or as read aloud.
    QString money(double usd, int fractionDigits, bool spoken) const;

    std::function<double()> m_spend;
    std::function<Raise()> m_raise;
    QString m_locale;
    double m_spent = 0;
    Raise m_raised;
    QString m_text;
};

// One row of the usage dashboard's provider card.
struct ProviderUsageRow {
    QString provider;
    qint64 totalTokens = 0;
    double cost = 0;
    QString name;  // a custom provider's own name, shown as written; empty for built-in ids
};

// The provider card's rows, each with its bar's share of the largest.
class ProviderUsageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
public:
    enum Role { providerRole = Qt::UserRole + 1, tokensTextRole, shareRole, costRole, colorRole, costTextRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(QList<ProviderUsageRow> rows);
    // Where refresh() reads the rows from.
    void setSource(std::function<QList<ProviderUsageRow>()> source) { m_source = std::move(source); }
    // Shows the dashboard: reads the rows again.
    Q_INVOKABLE void refresh() {
        if (m_source) setRows(m_source());
    }

private:
    QList<ProviderUsageRow> m_rows;
    qint64 m_largest = 1;
    std::function<QList<ProviderUsageRow>()> m_source;
};

// The names of the user's own servers by their ids: replies from them carry the id, not a name.
QHash<QString, QString> customProviderNames(store::ModelContext &context);

// Tokens and cost of every assistant reply in the store, by provider, largest first.
QList<ProviderUsageRow> providerUsageFromStore(store::ModelContext &context, const budget::CacheUsageLedger &ledger,
                                               const budget::PriceBook &priceBook);

// The bar colour of a provider id (exact comparison); grey for custom providers and the rest.
QString providerBarColor(const QString &provider);

}  // namespace pellix::settings
