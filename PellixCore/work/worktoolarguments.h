#pragma once

#include "text/syncjson.h"
#include "work/worksandbox.h"

#include <QString>

#include <cstdint>

namespace pellix::work {

// The arguments of one Work tool call, read one way for the tool, its title, its approval card
// and the card's warning. Text that is not one JSON object counts as no arguments; a key given
// twice, or a key the tool reads holding a value of another type, is refused naming it (null
// counts as the key left out).
class WorkToolArguments {
public:
    static WorkResult<WorkToolArguments> read(const QString &tool, const QString &argsJSON);
    // The same, with every refusal read as no arguments (for titles, which never fail).
    static WorkToolArguments readOrEmpty(const QString &tool, const QString &argsJSON);

    // The value of a key the tool reads, or the empty text, 0 or false when it is left out.
    QString string(const char *key) const;
    std::int64_t integer(const char *key) const;
    bool boolean(const char *key) const;

private:
    text::SyncJSON::Object m_object;
};

}  // namespace pellix::work
