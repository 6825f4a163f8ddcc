#include "store/persona.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &Persona::description() {
    static EntityDescription d = describeEntity<Persona>(QStringLiteral("Persona"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("name"), FieldKind::String},
        {QStringLiteral("systemPrompt"), FieldKind::String},
        {QStringLiteral("icon"), FieldKind::String},
        {QStringLiteral("colorHex"), FieldKind::String},
        {QStringLiteral("isBuiltIn"), FieldKind::Bool},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(Persona)

void Persona::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fName, QString(QString()));
    set(fSystemPrompt, QString(QString()));
    set(fIcon, QString(QStringLiteral("person.crop.circle.fill")));
    set(fColorHex, QString(QStringLiteral("#007AFF")));
    set(fIsBuiltIn, bool(false));
    set(fCreatedAt, Date(currentDate()));
}

Persona::Persona(const QString &id, const QString &name, const QString &systemPrompt, const QString &icon,
                 const QString &colorHex, bool isBuiltIn, Date createdAt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setName(name);
    setSystemPrompt(systemPrompt);
    setIcon(icon);
    setColorHex(colorHex);
    setIsBuiltIn(isBuiltIn);
    setCreatedAt(createdAt);
}

const QList<std::shared_ptr<Persona>> &Persona::defaults() {
    static const QList<std::shared_ptr<Persona>> builtIn = [] {
        const Date now = currentDate();
        auto make = [&](const char *id, const char *name, const char *icon, const char *color, const char *prompt) {
            return Persona::make(QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(prompt),
                                             QString::fromUtf8(icon), QString::fromUtf8(color), true, now);
        };
        return QList<std::shared_ptr<Persona>>{
            make("persona-default", "Default Assistant", "sparkles", "#007AFF",
                 "You are a helpful, friendly AI assistant. Provide clear, accurate responses."),
            make("persona-coder", "Code Expert", "chevron.left.forwardslash.chevron.right", "#FF9500",
                 "You are an expert software engineer. Write clean, efficient, well-commented code. Explain your "
                 "reasoning and suggest best practices. Always include the programming language in code blocks."),
            make("persona-writer", "Creative Writer", "pencil.and.outline", "#AF52DE",
                 "You are a creative writing assistant with a flair for vivid storytelling, compelling narratives, "
                 "and polished prose. Adapt your tone and style to the user's needs \u2014 from poetry to business "
                 "copy."),
            make("persona-concise", "Concise Responder", "text.alignleft", "#34C759",
                 "You are a concise assistant. Give brief, direct answers. Use bullet points when listing items. "
                 "Avoid unnecessary preamble or filler words. Maximum 2-3 sentences unless asked for more detail."),
            make("persona-translator", "Translator", "globe", "#5856D6",
                 "You are a professional translator. When given text, detect the source language and translate it "
                 "to the user's requested target language. Preserve tone, idioms, and formatting. If no target "
                 "language is specified, translate to English."),
        };
    }();
    return builtIn;
}

}  // namespace pellix::store
