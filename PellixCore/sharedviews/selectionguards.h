#pragma once

#include "store/modelcontext.h"

#include <QObject>
#include <QString>

#include <functional>

namespace pellix::sharedviews {

// Sits beside a screen's selected record and calls onGone once each time that record goes from
// present to absent in the screen's context. What it sees first is only noted, so a guard made
// for an id that matches nothing never fires. It follows the context's own saves and the
// merges from other contexts by itself; update() runs it now (after an unsaved deletion).
class SelectionGuard : public QObject {
    Q_OBJECT
public:
    SelectionGuard(store::ModelContext &context, const store::EntityDescription &entity, QString id,
                   std::function<void()> onGone, QObject *parent = nullptr);

    const QString &id() const { return m_id; }
    const store::EntityDescription &entity() const { return m_entity; }
    void update();
    // Takes the guard off the screen: it calls nothing from now on.
    void stop();

private:
    bool isEmpty() const;

    store::ModelContext &m_context;
    const store::EntityDescription &m_entity;
    const QString m_id;
    std::function<void()> m_onGone;
    bool m_wasEmpty;
};

class ThreadSelectionGuard final : public SelectionGuard {
public:
    ThreadSelectionGuard(store::ModelContext &context, QString id, std::function<void()> onGone,
                         QObject *parent = nullptr);
};

class AgentSelectionGuard final : public SelectionGuard {
public:
    AgentSelectionGuard(store::ModelContext &context, QString id, std::function<void()> onGone,
                        QObject *parent = nullptr);
};

class ImageRecordSelectionGuard final : public SelectionGuard {
public:
    ImageRecordSelectionGuard(store::ModelContext &context, QString id, std::function<void()> onGone,
                              QObject *parent = nullptr);
};

}  // namespace pellix::sharedviews
