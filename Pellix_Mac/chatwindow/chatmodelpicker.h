#pragma once

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "async/taskhandle.h"
#include "chatviews/modelpickerlogic.h"
#include "chatviews/modelpickersheet.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::chat {
class ChatViewModel;
}
namespace pellix::store {
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::chatwindow {

// The chat screen's model chip and picker: the provider rows, the thread's provider and model
// choice, and the model list fetched for the thread's provider (kept for the picker, and used to
// repair a stored model the provider no longer offers).
class ChatModelPicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the chat screen")
    Q_PROPERTY(QString chipName READ chipName NOTIFY selectionChanged)
    Q_PROPERTY(QString chipSymbol READ chipSymbol NOTIFY selectionChanged)
    Q_PROPERTY(bool memoryOff READ memoryOff NOTIFY selectionChanged)
    Q_PROPERTY(bool showingModelPicker READ showingModelPicker WRITE setShowingModelPicker NOTIFY
                   showingModelPickerChanged)
    Q_PROPERTY(pellix::chatviews::ModelPickerSheet *sheet READ sheet NOTIFY showingModelPickerChanged)
    Q_PROPERTY(QStringList availableModels READ availableModels NOTIFY modelsChanged)
    Q_PROPERTY(bool isFetchingModels READ isFetchingModels NOTIFY modelsChanged)

public:
    ChatModelPicker(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                    std::shared_ptr<chat::ChatViewModel> viewModel, ChatScreenServices services,
                    QObject *parent = nullptr);
    ~ChatModelPicker() override;

    static QString providerSymbol(const std::optional<QString> &providerId);
    // The picker's provider rows: the built-in ones, the included one while it has a title,
    // then every custom provider by name.
    std::vector<chatviews::ModelPickerProvider> modelPickerProviders() const;

    QString chipName() const;
    QString chipSymbol() const;
    // The chip marks a chat whose long-term memory is switched off.
    bool memoryOff() const;
    bool showingModelPicker() const { return m_showing; }
    // Opening makes a fresh sheet over the current rows; closing drops it.
    void setShowingModelPicker(bool showing);
    chatviews::ModelPickerSheet *sheet() const { return m_sheet; }
    const QStringList &availableModels() const { return m_availableModels; }
    bool isFetchingModels() const { return m_isFetching; }

    Q_INVOKABLE void selectPickerProvider(const QString &providerId);
    Q_INVOKABLE void selectPickerModel(const QString &providerId, const QString &model);
    Q_INVOKABLE void loadAvailableModels();
    void applyFetchedModels(const QStringList &models);
    void refreshModelsAfterProviderChange(const std::optional<QString> &providerId);
    // The running fetch, for tests to await.
    const std::optional<async::TaskHandle> &fetchTask() const { return m_fetch; }

Q_SIGNALS:
    // The thread's provider, model or memory switch changed.
    void selectionChanged();
    void showingModelPickerChanged();
    void modelsChanged();

private:
    QStringList downloadedLocalModelNames() const;
    // A fresh sheet over the current rows, in place of any open one.
    void openSheet();
    void dropSheet();
    void select(const QString &providerId, const std::optional<QString> &model);
    void syncSheet();

    std::shared_ptr<store::ChatThread> m_thread;
    QPointer<store::ModelContext> m_context;
    std::shared_ptr<chat::ChatViewModel> m_viewModel;
    ChatScreenServices m_services;
    bool m_showing = false;
    QPointer<chatviews::ModelPickerSheet> m_sheet;
    QStringList m_availableModels;
    bool m_isFetching = false;
    std::optional<async::TaskHandle> m_fetch;
    // A fetch for a provider chosen before the latest one writes nothing.
    quint64 m_fetchGeneration = 0;
};

}  // namespace pellix::chatwindow
