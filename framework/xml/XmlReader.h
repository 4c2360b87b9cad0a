#pragma once

#include <cctype>
#include <iostream>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include "xml/ErrorLine.h"
#include "xml/Exception.h"
#include "xml/XmlElement.h"

namespace brickvis::xml_detail {

inline bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The character an entity (from "&" up to, not including, ";") stands for.
inline bool predefinedEntity(std::string_view entity, char& character) {
    static constexpr struct {
        std::string_view entity;
        char character;
    } kEntities[] = {{"&lt", '<'}, {"&gt", '>'}, {"&amp", '&'}, {"&apos", '\''}, {"&quot", '"'}};
    for (const auto& e : kEntities) {
        if (entity == e.entity) {
            character = e.character;
            return true;
        }
    }
    return false;
}

// The two readers differ only in the message of the exception for an unknown entity.
enum class EntityMessage { Element, Attribute };

// A "&" without a later ";". The current text is the part decoded so far
// followed by the rest as read.
[[noreturn]] inline void throwUnterminatedEntity(const std::string& current) {
    writeErrorLine("Found invalid entity reference: " + current);
    throw Exception("Found invalid entity reference: %s.", current.c_str());
}

[[noreturn]] inline void throwUnknownEntity(const std::string& entity, const std::string& current,
                                            EntityMessage style) {
    writeErrorLine("Found invalid entity reference: " + entity + current);
    if (style == EntityMessage::Element) throw Exception("Found invalid entity reference: %s.", current.c_str());
    throw Exception("Found invalid entity reference: %s%s", entity.c_str(), current.c_str());
}

// Replaces the five predefined entity references in one pass over s: the
// characters up to each "&" are copied, the entity becomes its character and
// the scan goes on behind its ";", so a decoded "&" is never decoded again.
inline std::string decodeEntities(std::string_view s, EntityMessage style) {
    std::string result;
    std::size_t copied = 0;  // s up to here is decoded into result
    for (std::size_t p = s.find('&'); p != std::string_view::npos; p = s.find('&', copied)) {
        result.append(s.substr(copied, p - copied));
        const std::size_t end = s.find(';', p);
        if (end == std::string_view::npos) throwUnterminatedEntity(result.append(s.substr(p)));
        const std::string_view entity = s.substr(p, end - p);
        char character = 0;
        if (!predefinedEntity(entity, character))
            throwUnknownEntity(std::string(entity), result.append(s.substr(p)), style);
        result += character;
        copied = end + 1;
    }
    return result.append(s.substr(copied));
}

// An input stream over characters owned by someone else, so that the
// attributes of a long start tag are read without copying the tag.
class ViewStream : private std::streambuf, public std::istream {
public:
    explicit ViewStream(std::string_view text) : std::istream(this) {
        // The get area is only read: there is no put area and put-back never writes.
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace brickvis::xml_detail

// Reads the name/value pairs of one start tag's attribute text.
class XmlAttributeReader {
public:
    explicit XmlAttributeReader(std::istream& in) : in_(in) {}

    bool atEnd() { return in_.peek() == std::char_traits<char>::eof(); }

    // A value opens with either quote character and closes with the same one;
    // a space right after the opening quote and one before the closing quote are dropped.
    bool next(XmlAttribute& pair) {
        std::string name;
        std::string value;
        char c = 0;
        while (!atEnd() && in_.get(c)) {
            if (c == ' ') {
                if (!name.empty() && value.size() > 1) value += ' ';
            } else if ((c == '\'' || c == '"') && !value.empty() && c == value[0]) {
                const std::size_t length = value.back() == ' ' ? value.size() - 2 : value.size() - 1;
                pair.name = decodeEntities(name);
                pair.value = decodeEntities(std::string_view(value).substr(1, length));
                return true;
            } else if (c == '=') {
                if (name.empty()) {
                    brickvis::writeErrorLine("Found invalid attribute name.");
                    return false;
                }
            } else if (!value.empty() || c == '\'' || c == '"') {
                value += c;
            } else {
                name += c;
            }
        }
        return false;
    }

    static std::string decodeEntities(std::string_view s) {
        return brickvis::xml_detail::decodeEntities(s, brickvis::xml_detail::EntityMessage::Attribute);
    }

private:
    std::istream& in_;
};

// Reads one document into an element tree, one character at a time, with
// white space normalised to single spaces. Errors are written as lines to the
// standard error stream and give a false result; what was read before stays.
class XmlReader {
public:
    // Deeper documents are refused rather than recursed into without bound.
    static constexpr int kMaxDepth = 256;

    explicit XmlReader(std::istream& in) : in_(in) {}

    bool read(XmlElement& root) {
        std::string token;
        if (!nextToken(token)) return false;
        return parseElement(root, token);
    }

    bool nextToken(std::string& token) {
        token = pending_;
        pending_.clear();
        char c = 0;
        while (in_.good()) {
            if (!in_.get(c)) return false;
            if (brickvis::xml_detail::isWhiteSpace(c)) {
                if (!token.empty() && token.back() != ' ' && token.back() != '<') token += ' ';
            } else if (c == '<') {
                if (!token.empty()) {
                    pending_ = "<";
                    return checkTag(token);
                }
                token = "<";
            } else if (c == '>' && !token.empty() && token[0] == '<') {
                if (token.back() == ' ')
                    token.back() = '>';
                else
                    token += '>';
                return checkTag(token);
            } else {
                token += c;
            }
        }
        return false;
    }

    static bool checkTag(const std::string& token) {
        if (token.empty() || token[0] != '<') return true;
        if (token.size() >= 3 && token.back() == '>') return true;
        brickvis::writeErrorLine("Found invalid tag: " + token);
        return false;
    }

    bool parseElement(XmlElement& element, const std::string& tag) { return parseElement(element, tag, 1); }

    static std::string decodeEntities(std::string_view s) {
        return brickvis::xml_detail::decodeEntities(s, brickvis::xml_detail::EntityMessage::Element);
    }

private:
    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    static bool isSelfClosing(const std::string& tag) {
        const std::size_t p = tag.find("/>");
        return p != std::string::npos && p + 2 == tag.size();
    }

    // The tag's characters after the name, without the trailing spaces, "/" and ">".
    static std::string_view attributeText(const std::string& tag, std::size_t nameEnd) {
        const std::string_view text = std::string_view(tag).substr(nameEnd + 1);
        const std::size_t last = tag.find_last_not_of(" />");
        if (last == std::string::npos || last <= nameEnd) return text;
        return text.substr(0, last - nameEnd);
    }

    static void readAttributes(XmlElement& element, std::string_view text) {
        brickvis::xml_detail::ViewStream stream(text);
        XmlAttributeReader attributes(stream);
        XmlAttribute pair;
        while (!attributes.atEnd())
            if (attributes.next(pair)) element[pair.name] = std::move(pair);
    }

    bool parseElement(XmlElement& element, const std::string& tag, int depth) {
        const std::size_t nameEnd = tag.find_first_of(" />");
        if (nameEnd == std::string::npos) {
            brickvis::writeErrorLine("Found invalid start tag: " + tag);
            return false;
        }
        const std::string name = decodeEntities(std::string_view(tag).substr(1, nameEnd - 1));
        if (name.empty() || !isAsciiLetter(name[0])) {
            brickvis::writeErrorLine("Found invalid element name: " + tag);
            return false;
        }
        if (depth > kMaxDepth) {
            brickvis::writeErrorLine("Found element nested too deeply: " + tag);
            return false;
        }
        element = XmlElement(name);
        readAttributes(element, attributeText(tag, nameEnd));
        if (isSelfClosing(tag)) return true;
        return parseContent(element, depth);
    }

    bool parseContent(XmlElement& element, int depth) {
        std::string token;
        if (!nextToken(token)) return false;
        for (;;) {
            if (token.compare(0, 2, "</") == 0) return true;
            if (token.compare(0, 2, "<?") != 0 && token.compare(0, 2, "<!") != 0) {
                if (token[0] != '<') {
                    element.text = decodeEntities(token);
                } else {
                    XmlElement child;
                    if (!parseElement(child, token, depth + 1)) return false;
                    element.addChild(std::move(child));
                }
            }
            if (!nextToken(token)) return false;
        }
    }

    std::istream& in_;
    std::string pending_;
};
