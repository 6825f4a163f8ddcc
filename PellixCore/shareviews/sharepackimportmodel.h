#pragma once

#include "share/sharepackimporter.h"
#include "share/shareservice.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace pellix::platform {
class KeychainManager;
}

namespace pellix::shareviews {

// The state behind the review of a received agent pack: what to take, whether to start agents
// on the pack's suggested models, and the import into the screen's store. Main thread; the
// import runs synchronously on it.
class SharePackImportModel : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Case { preview, importing, done, failed };
        Case which = Case::preview;
        QString sentence;  // done
        bool operator==(const State &) const = default;
    };

    // `providerReady` answers from what was read of the keychain before the screen opened;
    // it never calls the Secret Service on this thread.
    SharePackImportModel(QString shareID, share::ShareNormalizedPack pack, bool importedBefore,
                         std::shared_ptr<share::ShareService> service, share::ProviderReady providerReady,
                         QObject *parent = nullptr);

    const QString &shareID() const { return m_shareID; }
    const share::ShareNormalizedPack &pack() const { return m_pack; }
    bool importedBefore() const { return m_importedBefore; }
    const share::SharePackSelection &selection() const { return m_selection; }
    void setSelection(share::SharePackSelection selection);
    void setUseSuggestedModels(bool use);
    const State &state() const { return m_state; }

    QList<share::AgentPackPreview::Line> riskLines() const;
    bool hasModelSuggestions() const;
    bool nothingSelected() const;
    void setAgent(int index, bool on);
    void setPersona(int index, bool on);
    // The index must name an agent of the pack.
    share::AgentPackPreview preview(int index) const;
    void confirm(store::ModelContext &context);

    // The providers of the pack's suggestions that have a key, read on the keychain lane.
    static QCoro::Task<QSet<QString>> readyProviders(std::shared_ptr<platform::KeychainManager> keychain,
                                                     share::ShareNormalizedPack pack);

Q_SIGNALS:
    void changed();

private:
    QString m_shareID;
    share::ShareNormalizedPack m_pack;
    bool m_importedBefore;
    share::SharePackSelection m_selection;
    State m_state;
    std::shared_ptr<share::ShareService> m_service;
    share::ProviderReady m_providerReady;
};

}  // namespace pellix::shareviews
