#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace pellix::widgets {

class JSONValue;
using JSONArray = std::vector<JSONValue>;
using JSONObject = std::map<QString, JSONValue>;

// The JSON value of the widget pipeline. Objects keep no order of their own (the map sorts).
class JSONValue {
public:
    enum class Type { Bool, Number, String, Array, Object, Null };

    JSONValue() = default;  // null
    static JSONValue boolean(bool b);
    static JSONValue number(double n);
    static JSONValue string(QString s);
    static JSONValue array(JSONArray a);
    static JSONValue object(JSONObject o);
    static JSONValue null() { return {}; }

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool boolValue() const { return m_bool; }      // only meaningful for Bool
    double numberValue() const { return m_number; }  // only meaningful for Number

    std::optional<QString> stringValue() const;
    const JSONArray *arrayValue() const { return m_type == Type::Array ? &m_array : nullptr; }
    const JSONObject *objectValue() const { return m_type == Type::Object ? &m_object : nullptr; }

    bool operator==(const JSONValue &other) const;

private:
    // A value of type whose one payload member is value.
    template <class T>
    static JSONValue of(Type type, T JSONValue::*member, T value);

    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0;
    QString m_string;
    JSONArray m_array;
    JSONObject m_object;
};

// The member under key, or none.
inline const JSONValue *member(const JSONObject &o, const QString &key) {
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

}  // namespace pellix::widgets
