#include "share/agentpackservice.h"

#include "platform/paths.h"
#include "platform/regularfile.h"
#include "providerdefaults/modeldefaults.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "text/json.h"
#include "text/textutil.h"
#include "toolsafety/promptguard.h"

#include <QDir>
#include <QRegularExpression>

#include <unistd.h>

namespace pellix::share::AgentPackService {

namespace {

bool isAsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool anyScalarFails(const QString &text, Pred ok) {
    // UTF-16 units: anything outside ASCII, surrogates included, fails before pairing matters.
    for (QChar ch : text) {
        const char32_t c = ch.unicode();
        if (c > 127 || !ok(c)) return true;
    }
    return false;
}

bool isBlankOrBreak(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto category = QChar::category(c);
    return category == QChar::Separator_Space || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

bool isMark(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

QString trimmedBlanks(const QString &text) {
    const QList<uint> scalars = text.toUcs4();
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && isBlankOrBreak(scalars[start])) ++start;
    while (end > start && isBlankOrBreak(scalars[end - 1])) --end;
    const QList<uint> kept = scalars.mid(start, end - start);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

QString fromScalars(const std::u32string &scalars) { return QString::fromUcs4(scalars.data(), scalars.size()); }

// The file's members, decoded as the reader needs them; nothing when one required is wrong.
struct AgentPack {
    qint64 schemaVersion = 1;
    QString name, systemPrompt, providerId, model;
    std::optional<bool> useTools;
    QString avatarSystemImage, themeColorHex;
    std::optional<QString> customProviderName, customProviderBaseURL;
    QStringList names;
};

std::optional<AgentPack> decode(const QByteArray &data) {
    const text::Json json = text::Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    AgentPack pack;
    const auto requiredText = [&](const char *key, QString &out) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return false;
        out = QString::fromStdString(it->get<std::string>());
        return true;
    };
    const auto optionalText = [&](const char *key, std::optional<QString> &out) {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = QString::fromStdString(it->get<std::string>());
        return true;
    };
    const auto version = json.find("schemaVersion");
    if (version == json.end() || !version->is_number_integer()) return std::nullopt;
    if (version->is_number_unsigned()) {
        const auto u = version->get<quint64>();
        pack.schemaVersion = u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    } else {
        pack.schemaVersion = version->get<qint64>();
    }
    if (!requiredText("name", pack.name) || !requiredText("systemPrompt", pack.systemPrompt) ||
        !requiredText("providerId", pack.providerId) || !requiredText("model", pack.model) ||
        !requiredText("avatarSystemImage", pack.avatarSystemImage) || !requiredText("themeColorHex", pack.themeColorHex))
        return std::nullopt;
    if (const auto tools = json.find("useTools"); tools != json.end() && !tools->is_null()) {
        if (!tools->is_boolean()) return std::nullopt;
        pack.useTools = tools->get<bool>();
    }
    if (!optionalText("customProviderName", pack.customProviderName) ||
        !optionalText("customProviderBaseURL", pack.customProviderBaseURL))
        return std::nullopt;
    for (auto it = json.begin(); it != json.end(); ++it) pack.names << QString::fromStdString(it.key());
    return pack;
}

}  // namespace

const QStringList &knownFieldNames() {
    static const QStringList names{u"schemaVersion"_qs, u"name"_qs, u"systemPrompt"_qs, u"providerId"_qs, u"model"_qs,
                                   u"useTools"_qs, u"avatarSystemImage"_qs, u"themeColorHex"_qs,
                                   u"customProviderName"_qs, u"customProviderBaseURL"_qs};
    return names;
}

const QStringList &knownProviderIds() {
    static const QStringList ids{u"openai"_qs, u"anthropic"_qs, u"gemini"_qs, u"openrouter"_qs,
                                 u"ollama"_qs, u"apple"_qs, u"local"_qs};
    return ids;
}

bool hasBadAvatarCharacter(const QString &text) {
    return anyScalarFails(text, [](char32_t c) { return c == '-' || c == '.' || isAsciiAlnum(c); });
}

bool hasBadHexDigit(const QString &text) { return anyScalarFails(text, isHexDigit); }

QString acceptedAvatarSystemImage(const QString &text) {
    // Only ASCII passes the check, so the length is the character count.
    if (text.isEmpty() || text.size() > 64 || hasBadAvatarCharacter(text)) return defaultAvatarSystemImage;
    return text;
}

QString acceptedThemeColorHex(const QString &text) {
    if (text.size() != 7 || text.front() != QLatin1Char('#') || hasBadHexDigit(text.mid(1))) return defaultThemeColorHex;
    return text;
}

QByteArray packBytes(const store::AgentProfile &profile, const store::CustomProvider *customProvider) {
    text::OrderedJson json;
    json["schemaVersion"] = 1;
    json["name"] = profile.name().toStdString();
    json["systemPrompt"] = profile.systemPrompt().toStdString();
    json["providerId"] = profile.providerId().toStdString();
    json["model"] = profile.model().toStdString();
    if (const auto tools = profile.useTools()) json["useTools"] = *tools;
    json["avatarSystemImage"] = profile.avatarSystemImage().toStdString();
    json["themeColorHex"] = profile.themeColorHex().toStdString();
    if (customProvider) {
        json["customProviderName"] = customProvider->name().toStdString();
        json["customProviderBaseURL"] = customProvider->baseURL().toStdString();
    }
    return QByteArray::fromStdString(text::writeCompactJson(json));
}

QString exportFileName(const store::AgentProfile &profile) {
    std::u32string name;
    for (const uint c : profile.name().toUcs4()) {
        const auto category = QChar::category(char32_t(c));
        const bool keep = (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing) ||
                          (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other) ||
                          (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        name.push_back(keep ? char32_t(c) : U'_');
    }
    QString base = fromScalars(name);
    base = base.isEmpty() ? QStringLiteral("Agent") : text::graphemePrefix(base, 60);
    QString id;
    for (const QChar ch : profile.id())
        if (ch.unicode() < 128 && (isAsciiAlnum(ch.unicode()) || ch == u'-')) id += ch;
    return base + u'-' + id.left(8) + QStringLiteral(".json");
}

std::expected<QString, QString> exportFile(const store::AgentProfile &profile, const store::CustomProvider *customProvider) {
    // The private export folder, not the shared temporary one: the instructions are the user's.
    const QString path = QDir(platform::DataFolders::exportTemp()).filePath(exportFileName(profile));
    auto written = platform::DataFolders::writePrivateFile(path, packBytes(profile, customProvider));
    if (!written) return std::unexpected(written.error());
    return path;
}

std::expected<AgentPackPreview, AgentPackError> inspect(const QString &path, store::ModelContext &context) {
    using K = AgentPackError::Kind;
    struct stat info {};
    // Only a regular file: a pipe named like a pack would block the reader for good.
    platform::FileDescriptor fd = platform::openRegularFileForReading(path, platform::LastLink::follow, info);
    if (!fd.isOpen()) return std::unexpected(AgentPackError{K::fileAccessDenied, 0});
    QByteArray data(maxPackBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + filled, size_t(data.size() - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(AgentPackError{K::fileAccessDenied, 0});
        if (n == 0) break;
        filled += n;
    }
    data.truncate(filled);
    return inspect(data, context);
}

std::expected<AgentPackPreview, AgentPackError> inspect(const QByteArray &data, store::ModelContext &context) {
    using K = AgentPackError::Kind;
    if (data.size() > maxPackBytes) return std::unexpected(AgentPackError{K::tooLarge, maxPackBytes / 1024});
    const std::optional<AgentPack> pack = decode(data);
    if (!pack) return std::unexpected(AgentPackError{K::unreadable, 0});
    if (pack->schemaVersion > 1) return std::unexpected(AgentPackError{K::unsupportedSchemaVersion, pack->schemaVersion});

    AgentPackPreview p;
    const CleanedText name = cleanText(pack->name, 80, false);
    const CleanedText prompt = cleanText(pack->systemPrompt, maxPromptCharacters, true);
    const CleanedText model = cleanText(pack->model, 120, false);
    const CleanedText provider = cleanText(pack->providerId, 120, false);
    const CleanedText baseURL = cleanText(pack->customProviderBaseURL.value_or(QString()), 2048, false);
    p.textWasCleaned = name.removed || prompt.removed || model.removed || provider.removed || baseURL.removed;
    p.name = name.text.isEmpty() ? QStringLiteral("Imported Agent") : name.text;
    p.systemPrompt = prompt.text;
    p.promptWasShortened = prompt.shortened;
    if (!model.text.isEmpty()) p.suggestedModel = model.text;
    if (!provider.text.isEmpty()) p.suggestedProviderId = provider.text;

    // A custom provider is reached only through an existing, enabled one at the very address.
    bool reused = false;
    if (pack->customProviderBaseURL && !pack->customProviderBaseURL->isEmpty()) {
        auto providers = context.fetch(store::FetchDescriptor<store::CustomProvider>());
        if (providers) {
            for (const auto &candidate : *providers) {
                if (candidate->baseURL() != *pack->customProviderBaseURL || !candidate->isEnabled()) continue;
                const CleanedText reusedName = cleanText(candidate->name(), 80, false);
                p.textWasCleaned = p.textWasCleaned || reusedName.removed;
                p.providerId = candidate->id();
                p.reusedProviderName = reusedName.text;
                p.model = p.suggestedModel.value_or(providers::ModelDefaults::standard(QStringLiteral("openai")));
                reused = true;
                break;
            }
        }
    }
    if (!reused) {
        const QString named = trimmedBlanks(pack->providerId);
        if (knownProviderIds().contains(named)) {
            p.providerId = named;
            p.model = p.suggestedModel.value_or(providers::ModelDefaults::standard(named));
        } else {
            p.providerId = QStringLiteral("openai");
            p.model = providers::ModelDefaults::standard(QStringLiteral("openai"));
        }
    }
    p.avatarSystemImage = acceptedAvatarSystemImage(pack->avatarSystemImage);
    p.themeColorHex = acceptedThemeColorHex(pack->themeColorHex);
    p.promptCharacterCount = int(text::graphemeCount(pack->systemPrompt));
    p.webAddressCount = countWebAddresses(p.systemPrompt);
    if (!baseURL.text.isEmpty()) p.suggestedEndpoint = PromptGuard::safeAttribute(baseURL.text, 120);
    for (const QString &key : pack->names)
        if (!knownFieldNames().contains(key)) ++p.ignoredFieldCount;
    p.toolsRequested = pack->useTools;
    p.id = text::makeUUIDString();
    return p;
}

std::shared_ptr<store::AgentProfile> makeProfile(const AgentPackPreview &preview) {
    return store::AgentProfile::make(text::makeUUIDString(), preview.name, preview.systemPrompt, preview.providerId,
                                     preview.model, std::optional<bool>(false), std::optional<QStringList>(QStringList{}),
                                     preview.avatarSystemImage, preview.themeColorHex, std::nullopt);
}

int countWebAddresses(const QString &text) {
    const QString lower = text.toLower();
    int count = 0;
    for (const QString &marker : {QStringLiteral("https://"), QStringLiteral("http://")}) {
        qsizetype from = 0;
        while (count < 999) {
            const qsizetype at = lower.indexOf(marker, from);
            if (at < 0) break;
            ++count;
            from = at + marker.size();
        }
    }
    return count;
}

CleanedText cleanText(const QString &input, qsizetype maxCharacters, bool multiline) {
    QString text = input;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar(0x2028), u'\n');
    text.replace(QChar(0x2029), u'\n');
    if (!multiline) {
        text.replace(u'\n', u' ');
        text.replace(u'\t', u' ');
    }
    const QString base = trimmedBlanks(text);

    const QList<uint> scalars = base.toUcs4();
    std::u32string kept;
    int marks = 0;
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (isMark(c)) {
            if (++marks > 6) continue;
        } else {
            marks = 0;
        }
        if (c == 0x200D) {
            // A joiner stays only inside a sequence of non-ASCII scalars (an emoji sequence).
            if (i > 0 && i + 1 < scalars.size() && scalars[i - 1] > 0x7F && scalars[i + 1] > 0x7F) kept.push_back(0xE000);
            continue;
        }
        if (c == 0xFE0E) { kept.push_back(0xE001); continue; }
        if (c == 0xFE0F) { kept.push_back(0xE002); continue; }
        if (c == U'\t' || c == U'\n') { kept.push_back(c); continue; }
        if ((c >= 0xE000 && c <= 0xE002) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        kept.push_back(c);
    }
    QString cleaned = PromptGuard::neutralise(fromScalars(kept));
    cleaned.replace(QChar(0xE000), QChar(0x200D));
    cleaned.replace(QChar(0xE001), QChar(0xFE0E));
    cleaned.replace(QChar(0xE002), QChar(0xFE0F));
    cleaned = trimmedBlanks(cleaned);

    CleanedText out;
    out.removed = cleaned != base;
    if (text::graphemeCount(cleaned) > maxCharacters) {
        cleaned = text::graphemePrefix(cleaned, maxCharacters);
        out.shortened = true;
    }
    out.text = cleaned;
    return out;
}

}  // namespace pellix::share::AgentPackService

namespace pellix::share {

QString AgentPackError::description() const {
    switch (kind) {
    case Kind::unsupportedSchemaVersion:
        return QStringLiteral("This agent pack (schema v%1) was made with a newer version of Pellix. Please update the app.").arg(value);
    case Kind::tooLarge:
        return QStringLiteral("This file is larger than an agent pack can be (%1 KB), so it was not opened.").arg(value);
    case Kind::fileAccessDenied:
        return QStringLiteral("Could not access the selected file.");
    case Kind::unreadable:
        break;
    }
    return QStringLiteral("This file is not an agent pack Pellix can read. Nothing was imported.");
}

QList<AgentPackPreview::Line> AgentPackPreview::lines() const {
    QList<Line> out;
    const auto add = [&](Severity severity, QString text) { out.append(Line{int(out.size()), severity, std::move(text)}); };
    add(Severity::info, QStringLiteral("Safe start: tools are off, no tool servers (MCP) are connected, nothing runs on a "
                                       "schedule, and no provider, address or API key is created or changed."));
    if (toolsRequested == std::optional<bool>(true))
        add(Severity::held, QStringLiteral("The pack asks for tools to be switched on. They stay off. You can turn them on "
                                           "later in the agent's settings; each tool call still asks first."));
    if (suggestedEndpoint) {
        if (reusedProviderName)
            add(Severity::info, QStringLiteral("The pack names an AI endpoint (") + *suggestedEndpoint +
                                    QStringLiteral("). You already have a provider at exactly that address (") +
                                    *reusedProviderName + QStringLiteral("), so the agent will use it."));
        else
            add(Severity::held, QStringLiteral("The pack names an AI endpoint (") + *suggestedEndpoint +
                                    QStringLiteral("). It is NOT added: a pack should not choose where your chats are sent. "
                                                   "The agent starts on ") +
                                    providerId +
                                    QStringLiteral("; add that endpoint in Settings \u203A Providers if you trust it, then "
                                                   "select it for this agent."));
    } else if (suggestedProviderId && *suggestedProviderId != providerId) {
        add(Severity::held, QStringLiteral("The pack suggests the provider \"") + *suggestedProviderId +
                                QStringLiteral("\". The agent starts on ") + providerId +
                                QStringLiteral(" instead; change it in the agent's settings."));
    }
    if (suggestedModel && *suggestedModel != model)
        add(Severity::held, QStringLiteral("The pack suggests the model \"") + *suggestedModel +
                                QStringLiteral("\". The agent starts on ") + model +
                                QStringLiteral(" instead; change it in the agent's settings."));
    if (webAddressCount > 0)
        add(Severity::caution, QStringLiteral("The instructions contain %1 web address%2. Nothing is opened for you, and the "
                                              "agent cannot browse unless you turn tools on.")
                                   .arg(webAddressCount)
                                   .arg(webAddressCount == 1 ? QString() : QStringLiteral("es")));
    if (promptWasShortened)
        add(Severity::held, QStringLiteral("The instructions were longer than %1 characters (the file had %2). The rest was left out.")
                                .arg(AgentPackService::maxPromptCharacters)
                                .arg(promptCharacterCount));
    if (textWasCleaned) add(Severity::info, QStringLiteral("Hidden or unusual characters were removed from the text."));
    if (ignoredFieldCount > 0)
        add(Severity::info, QStringLiteral("%1 field%2 in the file are not used by this version of Pellix and were ignored.")
                                .arg(ignoredFieldCount)
                                .arg(ignoredFieldCount == 1 ? QString() : QStringLiteral("s")));
    return out;
}

}  // namespace pellix::share
