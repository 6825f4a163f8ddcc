/*
 * Builds and compares tagged JSON values. The factories go through one helper that sets the type
 * and its matching payload and leaves the other payloads at their defaults.
 */
#include "widgets/jsonvalue.h"

namespace pellix::widgets {

template <class T>
JSONValue JSONValue::of(Type type, T JSONValue::*member, T value) {
    JSONValue v;
    v.m_type = type;
    v.*member = std::move(value);
    return v;
}

JSONValue JSONValue::boolean(bool b) { return of(Type::Bool, &JSONValue::m_bool, b); }
JSONValue JSONValue::number(double n) { return of(Type::Number, &JSONValue::m_number, n); }
JSONValue JSONValue::string(QString s) { return of(Type::String, &JSONValue::m_string, std::move(s)); }
JSONValue JSONValue::array(JSONArray a) { return of(Type::Array, &JSONValue::m_array, std::move(a)); }
JSONValue JSONValue::object(JSONObject o) { return of(Type::Object, &JSONValue::m_object, std::move(o)); }

std::optional<QString> JSONValue::stringValue() const {
    if (m_type != Type::String) return std::nullopt;
    return m_string;
}

bool JSONValue::operator==(const JSONValue &other) const {
    // Values of different types are unequal even when their payloads look alike, as with 0 and
    // false. Past this test just the payload of the shared type counts; arrays and objects
    // recurse, and a NaN number is unequal even to itself.
    if (m_type != other.m_type) return false;
    switch (m_type) {
    case Type::Bool: return m_bool == other.m_bool;
    case Type::Number: return m_number == other.m_number;
    case Type::String: return m_string == other.m_string;
    case Type::Array: return m_array == other.m_array;
    case Type::Object: return m_object == other.m_object;
    case Type::Null: return true;
    }
    return false;
}

}  // namespace pellix::widgets
