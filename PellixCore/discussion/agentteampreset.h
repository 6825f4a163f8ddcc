#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace pellix::discussion {

// A ready-made team of agents for a group discussion. The catalogue is built once per run, so
// a preset is recognised by its name, never by a stored id.
struct AgentTeamPreset {
    struct AgentTemplate {
        QString name;
        QString systemPrompt;
        QString avatarSystemImage;
        QString themeColorHex;  // "#" and six upper-case hexadecimal digits
        bool operator==(const AgentTemplate &) const = default;
    };

    // Each preset made gets a new random id.
    AgentTeamPreset(QString name, QString icon, QString description, QList<AgentTemplate> agents, QString suggestedGoal,
                    qint64 suggestedTurns);

    QUuid id() const { return m_id; }
    const QString &name() const { return m_name; }
    const QString &icon() const { return m_icon; }
    const QString &description() const { return m_description; }
    const QList<AgentTemplate> &agents() const { return m_agents; }
    const QString &suggestedGoal() const { return m_suggestedGoal; }
    qint64 suggestedTurns() const { return m_suggestedTurns; }

    // The five built-in teams, made on first use (safe from any thread) and the same afterwards.
    static const QList<AgentTeamPreset> &allPresets();

private:
    QUuid m_id;
    QString m_name;
    QString m_icon;
    QString m_description;
    QList<AgentTemplate> m_agents;
    QString m_suggestedGoal;
    qint64 m_suggestedTurns = 0;
};

}  // namespace pellix::discussion
