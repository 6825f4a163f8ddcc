#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace pellix::store {

// A built-in, read-only description of a ready-made agent; never stored.
struct AgentTemplate {
    QUuid id;  // fresh for every template built, so it identifies one only within a run
    QString name;
    QString systemPrompt;
    QString avatarSystemImage;
    QString themeColorHex;
    QString category;
    QString description;

    AgentTemplate(QString name, QString systemPrompt, QString avatarSystemImage, QString themeColorHex,
                  QString category, QString description);

    // The six templates, built once; the same list (same ids) for the rest of the process.
    static const QList<AgentTemplate> &predefined();
};

}  // namespace pellix::store
