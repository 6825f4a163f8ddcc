/*
 * Wraps JavaScriptCore's C interface: string conversion, a context in a group of its own, and a
 * syntax check that does not run the script. Engine exceptions come back as empty optionals or
 * error texts, while failing to create a context ends the process.
 */
#include "PellixJS/jsengine.h"

#include "PellixJS/jsutf.h"

#include <cstdlib>

namespace pellix::js {

JSStr::JSStr(std::u16string_view text)
    : m_ref(JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.data()), text.size())) {}

std::u16string toU16(JSStringRef s) {
    return std::u16string(reinterpret_cast<const char16_t *>(JSStringGetCharactersPtr(s)), JSStringGetLength(s));
}

// Converting an object can run its own toString, which may throw; the result is then empty. The
// engine's string is a copy that must be released here.
std::optional<std::u16string> valueToString(JSContextRef ctx, JSValueRef value) {
    JSValueRef exception = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
    if (!s) return std::nullopt;
    auto text = toU16(s);
    JSStringRelease(s);
    if (exception) return std::nullopt;
    return text;
}

JSEngineContext::JSEngineContext() : m_group(JSContextGroupCreate()), m_ctx(nullptr) {
    if (!m_group) std::abort();
    m_ctx = JSGlobalContextCreateInGroup(m_group, nullptr);
    if (!m_ctx) std::abort();
}

JSEngineContext::~JSEngineContext() {
    // The context goes before the group it was created in.
    JSGlobalContextRelease(m_ctx);
    JSContextGroupRelease(m_group);
}

// An empty result means that the source parses. If the error itself cannot be turned into text,
// the plain "SyntaxError" stands in.
std::optional<std::string> JSEngineContext::syntaxError(std::u16string_view source) const {
    JSStr script(source);
    JSValueRef exception = nullptr;
    if (JSCheckScriptSyntax(m_ctx, script.get(), nullptr, 1, &exception)) return std::nullopt;
    if (!exception) return std::string("SyntaxError");
    auto text = valueToString(m_ctx, exception);
    return text ? utf16ToUtf8(*text) : std::string("SyntaxError");
}

}  // namespace pellix::js
