#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>
#include <string_view>

namespace pellix::js {

// An owned engine string.
class JSStr {
public:
    explicit JSStr(std::u16string_view text);
    explicit JSStr(const char *ascii) : m_ref(JSStringCreateWithUTF8CString(ascii)) {}
    ~JSStr() { JSStringRelease(m_ref); }
    JSStr(const JSStr &) = delete;
    JSStr &operator=(const JSStr &) = delete;
    JSStringRef get() const { return m_ref; }

private:
    JSStringRef m_ref;
};

std::u16string toU16(JSStringRef s);
// The string conversion of a value; none when the conversion throws.
std::optional<std::u16string> valueToString(JSContextRef ctx, JSValueRef value);

// A virtual machine with one global context, released together.
class JSEngineContext {
public:
    JSEngineContext();
    ~JSEngineContext();
    JSEngineContext(const JSEngineContext &) = delete;
    JSEngineContext &operator=(const JSEngineContext &) = delete;

    JSGlobalContextRef ctx() const { return m_ctx; }
    JSObjectRef global() const { return JSContextGetGlobalObject(m_ctx); }

    // The engine's text of the syntax error (no source address, first line 1), or none.
    std::optional<std::string> syntaxError(std::u16string_view source) const;

private:
    JSContextGroupRef m_group;
    JSGlobalContextRef m_ctx;
};

}  // namespace pellix::js
