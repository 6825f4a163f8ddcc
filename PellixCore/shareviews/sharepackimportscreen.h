#pragma once

#include "shareviews/sharepackimportmodel.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::shareviews {

// The review of a received pack as the screen draws it: every text of the pack as plain, cleaned
// where it is a one-line name, the toggles, and Add into the screen's store. Main thread.
class SharePackImportScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the open screen")
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString author READ author CONSTANT)
    Q_PROPERTY(bool importedBefore READ importedBefore CONSTANT)
    // {id, severity, symbol, tint, text, accessibleName} per line, as the risk rows take them.
    Q_PROPERTY(QVariantList riskLines READ riskLines CONSTANT)
    // Per agent: index, name, symbol, color, ticked, modelNote, toolsNote, prompt, addLabel.
    Q_PROPERTY(QVariantList agents READ agents NOTIFY changed)
    // Per persona: index, name, symbol, color, ticked, prompt, addLabel.
    Q_PROPERTY(QVariantList personas READ personas NOTIFY changed)
    Q_PROPERTY(QString teamGoal READ teamGoal CONSTANT)
    Q_PROPERTY(bool offersModels READ offersModels CONSTANT)
    Q_PROPERTY(bool useModels READ useModels WRITE setUseModels NOTIFY changed)
    Q_PROPERTY(bool nothingHint READ nothingHint NOTIFY changed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
    // "preview", "importing", "done" or "failed".
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString doneText READ doneText NOTIFY changed)
public:
    SharePackImportScreen(std::unique_ptr<SharePackImportModel> model, store::ModelContext *context, QObject *parent = nullptr);
    ~SharePackImportScreen() override;

    SharePackImportModel &model() { return *m_model; }
    QString heading() const;
    QString name() const;
    QString description() const { return m_model->pack().description; }
    QString author() const;
    bool importedBefore() const { return m_model->importedBefore(); }
    QVariantList riskLines() const;
    QVariantList agents() const;
    QVariantList personas() const;
    QString teamGoal() const;
    bool offersModels() const { return m_model->hasModelSuggestions(); }
    bool useModels() const { return m_model->selection().useSuggestedModels; }
    void setUseModels(bool use) { m_model->setUseSuggestedModels(use); }
    bool nothingHint() const;
    bool addEnabled() const;
    QString stage() const;
    QString doneText() const { return m_model->state().sentence; }

    Q_INVOKABLE void setAgent(int index, bool on) { m_model->setAgent(index, on); }
    Q_INVOKABLE void setPersona(int index, bool on) { m_model->setPersona(index, on); }
    Q_INVOKABLE void add();

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<SharePackImportModel> m_model;
    store::ModelContext *m_context;
};

}  // namespace pellix::shareviews
