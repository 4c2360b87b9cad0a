#pragma once

#include <map>
#include <string>
#include <utility>

// One attribute of an element; its value is free of entity references.
struct XmlAttribute {
    std::string name;
    std::string value;

    XmlAttribute() = default;
    XmlAttribute(std::string attributeName, std::string attributeValue)
        : name(std::move(attributeName)), value(std::move(attributeValue)) {}
};

// A document element with value semantics: copying copies the whole subtree.
// Attributes and children iterate in ascending byte order of their names;
// children of equal name keep their insertion order.
struct XmlElement {
    using Attributes = std::map<std::string, XmlAttribute>;
    using Children = std::multimap<std::string, XmlElement>;
    using ChildRange = std::pair<Children::iterator, Children::iterator>;

    std::string name;
    std::string text;
    Attributes attributes;
    Children children;

    XmlElement() = default;
    explicit XmlElement(std::string elementName) : name(std::move(elementName)) {}

    // The stored attribute named like the default, inserting a copy of the
    // default when there is none. Serves reading with a default and creating.
    XmlAttribute& attribute(const XmlAttribute& fallback) {
        return attributes.try_emplace(fallback.name, fallback).first->second;
    }

    // The stored attribute under this name, an empty one inserted when absent.
    XmlAttribute& operator[](const std::string& attributeName) { return attributes[attributeName]; }

    // All children named like the default, in insertion order; a copy of the
    // default is inserted first when there is none, so the range is never empty.
    ChildRange child(const XmlElement& fallback) {
        ChildRange range = children.equal_range(fallback.name);
        if (range.first == range.second) {
            addChild(fallback);
            range = children.equal_range(fallback.name);
        }
        return range;
    }

    // Inserts a copy after every existing child of the same name.
    XmlElement& addChild(const XmlElement& element) { return children.emplace(element.name, element)->second; }
    XmlElement& addChild(XmlElement&& element) {
        std::string key = element.name;
        return children.emplace(std::move(key), std::move(element))->second;
    }
};
