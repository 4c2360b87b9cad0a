#pragma once

#include <ostream>
#include <string>

#include "xml/XmlElement.h"

// Writes an element tree as indented XML: one element per line, one tab per
// level, attributes in apostrophes, no declaration. Lines end in '\n' without
// a flush: the caller flushes the stream once the whole tree is in it.
class XmlWriter {
public:
    explicit XmlWriter(std::ostream& out) : out_(out) {}

    bool write(const XmlElement& element, int level) {
        const std::string indent(static_cast<std::size_t>(level), '\t');
        if (!element.children.empty()) {
            writeStartTag(indent, element);
            out_ << ">\n";
            if (!element.text.empty()) out_ << indent << '\t' << escapeText(element.text) << '\n';
            for (const auto& child : element.children) write(child.second, level + 1);
            out_ << indent << "</" << element.name << ">\n";
        } else if (!element.text.empty()) {
            writeStartTag(indent, element);
            out_ << ">" << escapeText(element.text) << "</" << element.name << ">\n";
        } else {
            writeStartTag(indent, element);
            out_ << "/>\n";
        }
        return true;
    }

    bool writeAttribute(const XmlAttribute& attribute) {
        out_ << escape(attribute.name) << "='" << escape(attribute.value) << "'";
        return true;
    }

    // Attribute names and values: every character that could end or open something.
    static std::string escape(const std::string& s) { return replaced(s, "\"&'<>"); }

    // Element text: "&" and "<" would make the document unreadable, ">" is
    // escaped alongside; quotes stay as they are.
    static std::string escapeText(const std::string& s) { return replaced(s, "&<>"); }

private:
    static const char* entityFor(char c) {
        switch (c) {
            case '"': return "&quot;";
            case '&': return "&amp;";
            case '\'': return "&apos;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            default: return nullptr;
        }
    }

    static std::string replaced(const std::string& s, const char* special) {
        std::string out;
        out.reserve(s.size());
        for (char c : s) {
            if (std::char_traits<char>::find(special, std::char_traits<char>::length(special), c))
                out += entityFor(c);
            else
                out += c;
        }
        return out;
    }

    void writeStartTag(const std::string& indent, const XmlElement& element) {
        out_ << indent << "<" << element.name;
        for (const auto& attribute : element.attributes) {
            out_ << " ";
            writeAttribute(attribute.second);
        }
    }

    std::ostream& out_;
};
