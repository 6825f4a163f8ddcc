#pragma once

#include "sync/synccrypto.h"

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace pellix::sync {

// The 24 words the user writes down: BIP-39 over 32 random bytes. The entropy, not the words,
// is the bundle's password, so any spacing or letter case opens the same bundle.
class SyncRecoveryPhrase {
public:
    static constexpr int wordCount = 24;

    struct WrongWordCount { int count; };
    struct UnknownWord { int position; };
    struct BadChecksum {};
    using ParseResult = std::variant<std::monostate, WrongWordCount, UnknownWord, BadChecksum>;

    static SyncRecoveryPhrase generate(std::optional<QByteArray> entropy = std::nullopt);
    // Reads typed words; on success `phrase` holds the phrase.
    static ParseResult parse(const QString &typed, std::optional<SyncRecoveryPhrase> *phrase = nullptr);
    static QStringList normalise(const QString &text);
    static QString canonicalText(const QString &text);
    static QStringList words(const QByteArray &entropy);  // 32 bytes
    static std::vector<int> randomCheckPositions();
    static std::vector<int> randomCheckPositions(int count, const std::function<int(int bound)> &uniform);
    static const QStringList &wordList();

    const QStringList &wordsList() const { return m_words; }
    QString text() const { return m_words.join(QLatin1Char(' ')); }
    QByteArray entropy() const { return m_entropy->bytes(); }
    bool verify(const std::vector<int> &positions, const QStringList &typed) const;

    QString toString() const { return QStringLiteral("SyncRecoveryPhrase(<hidden>)"); }

private:
    SyncRecoveryPhrase(QStringList words, std::shared_ptr<SecretBytes> entropy)
        : m_words(std::move(words)), m_entropy(std::move(entropy)) {}
    QStringList m_words;
    std::shared_ptr<SecretBytes> m_entropy;  // wiped when the last holder lets go
};

QDebug operator<<(QDebug d, const SyncRecoveryPhrase &);

}  // namespace pellix::sync
