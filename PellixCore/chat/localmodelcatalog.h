#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace pellix::chat {

// What the chat needs of the local model catalogue: its entries and each entry's context size.
class LocalModelCatalog {
public:
    struct Entry {
        QString id;
        QString name;
        bool isCustom = false;
        bool operator==(const Entry &) const = default;
    };

    virtual ~LocalModelCatalog() = default;
    virtual std::vector<Entry> standardModels() const = 0;
    virtual std::vector<Entry> customModels() const = 0;
    virtual qint64 contextSize(const Entry &entry) const = 0;
};

// A catalogue from given lists, with the user's stored context sizes by entry id.
class StaticLocalModelCatalog final : public LocalModelCatalog {
public:
    StaticLocalModelCatalog(std::vector<Entry> standard, std::vector<Entry> custom,
                            QHash<QString, qint64> storedSizes = {})
        : m_standard(std::move(standard)), m_custom(std::move(custom)), m_storedSizes(std::move(storedSizes)) {}

    std::vector<Entry> standardModels() const override { return m_standard; }
    std::vector<Entry> customModels() const override { return m_custom; }

    qint64 contextSize(const Entry &entry) const override {
        if (auto it = m_storedSizes.constFind(entry.id); it != m_storedSizes.constEnd()) return *it;
        if (entry.isCustom) return defaultSize;
        // The larger built-ins run with a smaller window to fit in memory.
        static const QStringList reduced{QStringLiteral("mistral-nemo-12b"), QStringLiteral("qwen2.5-14b"),
                                         QStringLiteral("deepseek-coder-v2-lite"), QStringLiteral("phi-3-medium")};
        return reduced.contains(entry.id) ? reducedSize : defaultSize;
    }

    static constexpr qint64 defaultSize = 8192;
    static constexpr qint64 reducedSize = 4096;

private:
    std::vector<Entry> m_standard;
    std::vector<Entry> m_custom;
    QHash<QString, qint64> m_storedSizes;
};

}  // namespace pellix::chat
