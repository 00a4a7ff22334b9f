/*
 * Builds a tree of named nodes, each with an optional value and a list of children, and prints it
 * as indented text or as JSON. The typed setters normalise their argument and meet in one place
 * that updates an existing child or appends a new one. Both printers walk the tree recursively,
 * parent before children and siblings in stored order, appending to one shared output string. They
 * format finite numbers alike but differ on strings and on infinities and NaN.
 */
#include "Quorlen/Core/Property.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Quorlen/Throw.h"

namespace Quorlen::Core {

namespace {

// The comparison is done unsigned, before the cast, so 2^63 becomes 9223372036854775807 instead of
// turning negative.
int64_t ClampToInt64(uint64_t value) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(value > max ? max : value);
}

std::string DoubleToString(double value) {
    char buffer[64];
    // Without a precision argument, to_chars writes the shortest text that reads back as the same
    // double, whatever the locale: 0.1 gives "0.1". It adds no terminating null, so the string is
    // cut at result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a
                // control character without the cast. Bytes from 0x80 up are copied unchanged, so
                // the output is valid UTF-8 only if the input is.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void AppendJsonValue(std::string& out, const Property::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        AppendJsonString(out, *text);
    } else if (const auto* real = std::get_if<double>(&value)) {
        // JSON has no literal for infinities and NaN.
        out += std::isfinite(*real) ? DoubleToString(*real) : "null";
    } else if (const auto* integer = std::get_if<int>(&value)) {
        out += std::to_string(*integer);
    } else if (const auto* integer64 = std::get_if<int64_t>(&value)) {
        out += std::to_string(*integer64);
    } else {
        out += "null";
    }
}

// Names and values go out unescaped, so a line break inside one also breaks the line here.
void AppendText(std::string& out, const Property& property, size_t depth) {
    out.append(depth * 2, ' ');
    out += property.GetName();
    if (property.HasValue()) {
        out += ": ";
        out += property.ValueToString();
    }
    out += '\n';
    for (const Property& child : property.GetChildren()) {
        AppendText(out, child, depth + 1);
    }
}

void AppendJson(std::string& out, const Property& property) {
    out += "{\"name\": ";
    AppendJsonString(out, property.GetName());
    if (property.HasValue()) {
        out += ", \"value\": ";
        AppendJsonValue(out, property.GetValue());
    }
    // Children form an array of objects, not keys of one object, so siblings with the same name
    // all survive. A leaf gets no "children" key.
    if (!property.GetChildren().empty()) {
        out += ", \"children\": [";
        bool first = true;
        for (const Property& child : property.GetChildren()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            AppendJson(out, child);
        }
        out += ']';
    }
    out += '}';
}

}  // namespace

Property& Property::SetChildValue(const std::string& key, Value value) {
    if (Property* child = FindChild(key)) {
        // Only the value is replaced; the child keeps its position and its own children.
        child->m_value = std::move(value);
        return *child;
    }
    return m_children.emplace_back(key, std::move(value));
}

Property& Property::SetChild(const std::string& key, int value) {
    return SetChildValue(key, value);
}

Property& Property::SetChild(const std::string& key, int64_t value) {
    return SetChildValue(key, value);
}

Property& Property::SetChild(const std::string& key, double value) {
    return SetChildValue(key, value);
}

Property& Property::SetChild(const std::string& key, const std::string& value) {
    return SetChildValue(key, value);
}

Property& Property::SetChild(const std::string& key, const char* value) {
    // Constructing std::string from a null pointer is undefined, so null is stored as an empty
    // string.
    return SetChildValue(key, std::string(value ? value : ""));
}

Property& Property::SetChild(const std::string& key, uint32_t value) {
    // Widened because a value such as 4000000000 does not fit a 32-bit int.
    return SetChildValue(key, static_cast<int64_t>(value));
}

Property& Property::SetChild(const std::string& key, uint64_t value) {
    return SetChildValue(key, ClampToInt64(value));
}

// Appends a copy without looking for the name, so duplicates can arise; FindChild and SetChild
// then reach only the first.
Property& Property::Add(const Property& child) {
    return m_children.emplace_back(child);
}

const Property* Property::FindChild(const std::string& key) const {
    for (const Property& child : m_children) {
        if (child.m_name == key) {
            return &child;
        }
    }
    return nullptr;
}

Property* Property::FindChild(const std::string& key) {
    // The cast to const selects the other overload; without it this function would call itself
    // forever.
    return const_cast<Property*>(static_cast<const Property*>(this)->FindChild(key));
}

const Property& Property::GetChild(const std::string& key) const {
    if (const Property* child = FindChild(key)) {
        return *child;
    }
    QUORLEN_THROW(Quorlen::Exception, "Property '" + m_name + "' has no child '" + key + "'");
}

std::string Property::ValueToString() const {
    if (const auto* text = std::get_if<std::string>(&m_value)) {
        return *text;
    }
    if (const auto* real = std::get_if<double>(&m_value)) {
        return DoubleToString(*real);
    }
    if (const auto* integer = std::get_if<int>(&m_value)) {
        return std::to_string(*integer);
    }
    if (const auto* integer64 = std::get_if<int64_t>(&m_value)) {
        return std::to_string(*integer64);
    }
    // A node without a value gives the same result as one holding an empty string; HasValue tells
    // them apart.
    return {};
}

std::string Property::ToText() const {
    std::string out;
    AppendText(out, *this, 0);
    return out;
}

std::string Property::ToJson() const {
    std::string out;
    AppendJson(out, *this);
    return out;
}

}  // namespace Quorlen::Core
