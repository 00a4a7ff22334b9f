// A named tree of values: statistics and stream information that streams hand to the host, which
// prints them (qdecode) or looks values up by key. Each node has a name, an optional value (int,
// int64, double or string) and children kept in the order they were added.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Quorlen::Core {

class Property {
  public:
    using Value = std::variant<std::monostate, int, int64_t, double, std::string>;

    Property() = default;
    explicit Property(std::string name) : m_name(std::move(name)) {}
    Property(std::string name, Value value) : m_name(std::move(name)), m_value(std::move(value)) {}

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

    const Value& GetValue() const { return m_value; }
    void SetValue(Value value) { m_value = std::move(value); }
    bool HasValue() const { return !std::holds_alternative<std::monostate>(m_value); }

    // Sets the value of the child named `key`, adding the child at the end when there is none.
    // Returns the child.
    Property& SetChild(const std::string& key, int value);
    Property& SetChild(const std::string& key, int64_t value);
    Property& SetChild(const std::string& key, double value);
    Property& SetChild(const std::string& key, const std::string& value);
    Property& SetChild(const std::string& key, const char* value);
    // Unsigned counts are kept as int64; a value beyond its range is clamped to the maximum.
    Property& SetChild(const std::string& key, uint32_t value);
    Property& SetChild(const std::string& key, uint64_t value);

    // Appends a copy of `child`, even when a child of that name exists already (a chain of streams
    // may hold two streams with the same statistics name). Returns the new child.
    Property& Add(const Property& child);

    // The first child named `key`, or null.
    const Property* FindChild(const std::string& key) const;
    Property* FindChild(const std::string& key);
    // The first child named `key`; throws Quorlen::Exception when there is none.
    const Property& GetChild(const std::string& key) const;

    const std::vector<Property>& GetChildren() const { return m_children; }

    // The value converted to text ("" without a value); doubles in shortest round-trip form.
    std::string ValueToString() const;

    // Indented text, one node a line: "name: value", children two spaces deeper.
    std::string ToText() const;
    // A JSON object {"name": ..., "value": ..., "children": [...]}; "value" and "children" only
    // when present.
    std::string ToJson() const;

    bool operator==(const Property&) const = default;

  private:
    Property& SetChildValue(const std::string& key, Value value);

    std::string m_name;
    Value m_value;
    std::vector<Property> m_children;
};

}  // namespace Quorlen::Core
