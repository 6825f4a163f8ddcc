#include "widgets/jsonvalue.h"

namespace pellix::widgets {

JSONValue JSONValue::boolean(bool b) {
    JSONValue v;
    v.m_type = Type::Bool;
    v.m_bool = b;
    return v;
}

JSONValue JSONValue::number(double n) {
    JSONValue v;
    v.m_type = Type::Number;
    v.m_number = n;
    return v;
}

JSONValue JSONValue::string(QString s) {
    JSONValue v;
    v.m_type = Type::String;
    v.m_string = std::move(s);
    return v;
}

JSONValue JSONValue::array(JSONArray a) {
    JSONValue v;
    v.m_type = Type::Array;
    v.m_array = std::move(a);
    return v;
}

JSONValue JSONValue::object(JSONObject o) {
    JSONValue v;
    v.m_type = Type::Object;
    v.m_object = std::move(o);
    return v;
}

std::optional<QString> JSONValue::stringValue() const {
    if (m_type != Type::String) return std::nullopt;
    return m_string;
}

bool JSONValue::operator==(const JSONValue &other) const {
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
