/*
 * Checks the XML element tree, its reader and its writer by comparing text pictures of trees,
 * exact error lines and exact output. Trees are built by hand or read from strings, then flattened
 * by dump, so one string comparison covers names, attributes, texts and nesting at once. Reader
 * errors go to standard error, so those tests capture it around the call. gtest allows one such
 * capture at a time, so each has to be fetched before the next one starts. The last test closes
 * the circle by reading back what the writer wrote.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "xml/XmlElement.h"
#include "xml/XmlReader.h"
#include "xml/XmlWriter.h"

namespace {

// A compact, unambiguous picture of a tree: name, @attributes, "text", [children].
std::string dump(const XmlElement& e) {
    std::string out = e.name;
    // Prints the container's key and the attribute's own name side by side, so a mismatch shows:
    // an attribute x holding 5 gives "@x=x:5", one inserted by the subscript gives "@w=:".
    for (const auto& a : e.attributes) out += " @" + a.first + "=" + a.second.name + ":" + a.second.value;
    // Empty text is left out, so a picture cannot tell an element with empty text from one with
    // none.
    if (!e.text.empty()) out += " \"" + e.text + "\"";
    if (!e.children.empty()) {
        out += " [";
        bool first = true;
        for (const auto& c : e.children) {
            // Only the child's own name is printed here, not the key it is stored under;
            // childNames shows the keys.
            out += (first ? "" : ", ") + dump(c.second);
            first = false;
        }
        out += "]";
    }
    return out;
}

// Takes the keys in the container's iteration order, which is what the order test is about.
std::vector<std::string> childNames(const XmlElement& e) {
    std::vector<std::string> names;
    for (const auto& c : e.children) names.push_back(c.first);
    return names;
}

// The level is the number of tabs before the outermost tag; children are indented from there.
std::string written(const XmlElement& e, int level = 0) {
    std::ostringstream out;
    XmlWriter(out).write(e, level);
    return out.str();
}

// ---- element tree ----

TEST(XmlElement, ChildReturnsAllOfANameInInsertionOrderAndInsertsTheDefaultOnce) {
    XmlElement root("r");
    XmlElement first("a");
    first.text = "1";
    XmlElement second("a");
    second.text = "2";
    root.addChild(first);
    root.addChild(second);
    // The argument of child serves twice: its name is looked up, and the whole element is inserted
    // if nothing has that name. Two elements "a" exist here, so nothing is added.
    auto both = root.child(XmlElement("a"));
    ASSERT_EQ(std::distance(both.first, both.second), 2);
    EXPECT_EQ(both.first->second.text, "1");
    EXPECT_EQ(std::next(both.first)->second.text, "2");

    // Text and an attribute besides the name show that the default goes in whole, not just as an
    // empty element of that name.
    XmlElement fallback("b");
    fallback.text = "default";
    fallback.attribute(XmlAttribute("k", "v"));
    EXPECT_EQ(root.child(fallback).first->second.text, "default");
    // A second default with other content must be ignored, because "b" now exists: the range still
    // has one element, and it holds "default".
    XmlElement other("b");
    other.text = "other";
    auto range = root.child(other);
    EXPECT_EQ(std::distance(range.first, range.second), 1);
    EXPECT_EQ(dump(range.first->second), "b @k=k:v \"default\"");
    // Two "a" and one "b": looking up twice inserted once.
    EXPECT_EQ(root.children.size(), 3u);
}

TEST(XmlElement, AttributeReturnsTheStoredOneOrInsertsTheDefault) {
    XmlElement e("size");
    e.attribute(XmlAttribute("x", "5"));
    EXPECT_EQ(e.attribute(XmlAttribute("x", "0")).value, "5");
    EXPECT_EQ(e.attribute(XmlAttribute("y", "0")).value, "0");
    // The result refers to the stored attribute, so the assignment changes the element itself and
    // the empty default ends up as "7".
    e.attribute(XmlAttribute("z", "")).value = "7";
    EXPECT_EQ(dump(e), "size @x=x:5 @y=y:0 @z=z:7");
    e["w"];  // the subscript inserts an empty attribute
    // The attribute made by the subscript has its key but no name of its own, hence "@w=:". It
    // comes first because the order is that of the keys.
    EXPECT_EQ(dump(e), "size @w=: @x=x:5 @y=y:0 @z=z:7");
}

TEST(XmlElement, ChildrenIterateInByteOrderOfTheirNames) {
    XmlElement root("volume");
    // The names probe byte comparison: upper case comes before lower case, "scal" before the
    // longer "scale", and the bytes from 0xC3 up after all of ASCII, which holds only if bytes
    // compare as unsigned.
    for (const char* name : {"size", "scale", "blocks", "filename", "Zeta", "\xC3\xA9t\xC3\xA9", "scal"})
        root.addChild(XmlElement(name));
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"Zeta", "blocks", "filename", "scal", "scale", "size",
                                                          "\xC3\xA9t\xC3\xA9"}));
}

TEST(XmlElement, CopiesAreIndependentAndSelfAssignmentKeepsTheElement) {
    XmlElement original("a");
    original.attribute(XmlAttribute("x", "1"));
    // addChild returns the stored child, so the text lands in the tree and not in the temporary
    // passed in.
    original.addChild(XmlElement("b")).text = "t";
    XmlElement copy = original;
    // Both changes go through references into the copy, one to an attribute and one to a child.
    // Sharing at either level would show up in the picture of the original.
    copy.attribute(XmlAttribute("x", "")).value = "2";
    copy.child(XmlElement("b")).first->second.text = "changed";
    EXPECT_EQ(dump(original), "a @x=x:1 [b \"t\"]");
    EXPECT_EQ(dump(copy), "a @x=x:2 [b \"changed\"]");
    // Through the alias, source and target of the assignment are one object; an assignment that
    // cleared its target first would lose the content.
    XmlElement& alias = original;
    original = alias;
    EXPECT_EQ(dump(original), "a @x=x:1 [b \"t\"]");
}

// ---- reader ----

struct ReadCase {
    // Also becomes the test's name once other characters are turned into underscores, so titles
    // must still differ after that.
    const char* title;
    std::string input;
    bool result;
    // The picture of the root after reading, also when reading fails: it then shows what had been
    // stored up to the error. Empty means that the root never got a name.
    std::string tree;
    // The whole of standard error, line end included; empty means that nothing may be printed.
    std::string errors;
};

// gtest calls this to show a parameter. The title stands in for the fields, as the input of the
// deepest case alone is 300,003 characters long.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

// Opens elements without closing them; a caller that wants a complete document adds the end tags
// itself.
std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    return s;
}

// In the failing rows, text is stored only once its run has ended, so "<a>abc" leaves just "a". A
// child that fails is not kept by its parent, so an error far down removes the whole chain below
// the root: the last row leaves only "r". The result and the error text are separate: a missing
// attribute name prints a line, yet the read succeeds.
const ReadCase kReadCases[] = {
    {"header document", "<volume>\n\t<blocks>4</blocks>\n\t<size x='2' y='3' z='4'/>\n</volume>\n", true,
     "volume [blocks \"4\", size @x=x:2 @y=y:3 @z=z:4]", ""},
    {"declaration is taken as the root", "<?xml version=\"1.0\"?><a/>", false, "",
     "Found invalid element name: <?xml version=\"1.0\"?>\n"},
    {"comments and declarations are skipped inside an element", "<a><?pi x?><!DOCTYPE a><!-- c --><b/></a>", true,
     "a [b]", ""},
    {"a comment ends at its first >", "<a><!-- x > y --></a>", true, "a \"y -->\"", ""},
    {"end tag name is not compared", "<a></b>", true, "a", ""},
    {"self-closing", "<a/>", true, "a", ""},
    {"self-closing with a space", "<a />", true, "a", ""},
    {"end of stream inside an element", "<a>", false, "a", ""},
    {"end of stream inside a text", "<a>abc", false, "a", ""},
    {"empty stream", "", false, "", ""},
    {"white space only", " \n\t ", false, "", ""},
    {"text is normalised", "<a>\n\tabc\n</a>", true, "a \"abc \"", ""},
    {"runs of white space become one space", "<a  x='1'   y = 'p  q' >x \t y</a>", true,
     "a @x=x:1 @y=y:p q \"x y\"", ""},
    {"line ends with carriage returns", "<a>\r\n\t<b/>\r\n</a>\r\n", true, "a [b]", ""},
    {"the last text run wins", "<a>one<b/>two</a>", true, "a \"two\" [b]", ""},
    {"the last attribute of a name wins", "<a x='1' x='2'/>", true, "a @x=x:2", ""},
    {"the other quote stays inside a value", "<a x=\"it's\" y='say \"hi\"'/>", true,
     "a @x=x:it's @y=y:say \"hi\"", ""},
    {"= inside a value is dropped", "<a x='a=b'/>", true, "a @x=x:ab", ""},
    {"spaces inside the quotes are trimmed", "<a v=' x '/>", true, "a @v=v:x", ""},
    {"an attribute without value yields none", "<a b></a>", true, "a", ""},
    {"entities decode once", "<a v='&quot;&lt;&gt;&amp;&apos;'>&amp;lt;</a>", true, "a @v=v:\"<>&' \"&lt;\"", ""},
    {"entities in names, values and text", "<a&amp;b x&lt;y='&amp;&amp;' z='v&gt;'>&amp;amp;&lt;&gt;&amp;</a>", true,
     "a&b @x<y=x<y:&& @z=z:v> \"&amp;<>&\"", ""},
    {"> in a text is ordinary text", "<a>x > y</a>", true, "a \"x > y\"", ""},
    {"name starting with a digit", "<1a/>", false, "", "Found invalid element name: <1a/>\n"},
    {"name starting with an underscore", "<a><_b/></a>", false, "a", "Found invalid element name: <_b/>\n"},
    {"text as the root", "hello<a/>", false, "", "Found invalid start tag: hello\n"},
    {"empty tag", "<a><></a>", false, "a", "Found invalid tag: <>\n"},
    {"tag cut by another tag", "<a><b <c/></a>", false, "a", "Found invalid tag: <b \n"},
    {"= before a name", "<a ='1' b='2'/>", true, "a @=:1 @b=b:2", "Found invalid attribute name.\n"},
    {"a failed child and what follows are dropped", "<a x='1'>t<b>u</b><1c/><d/></a>", false,
     "a @x=x:1 \"t\" [b \"u\"]", "Found invalid element name: <1c/>\n"},
    {"nesting beyond the limit", "<r>" + nested(100000), false, "r",
     "Found element nested too deeply: <a>\n"},
};

class XmlReaderCase : public testing::TestWithParam<ReadCase> {};

TEST_P(XmlReaderCase, GivesTheTreeTheResultAndTheErrorLines) {
    const ReadCase& c = GetParam();
    std::istringstream in(c.input);
    // Starts without a name, so a read that fails before the root is accepted dumps as an empty
    // string.
    XmlElement root;
    testing::internal::CaptureStderr();
    const bool result = XmlReader(in).read(root);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dump(root), c.tree);
    EXPECT_EQ(errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(Table, XmlReaderCase, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             std::string name;
                             // gtest accepts only letters, digits and underscores here: "= before
                             // a name" becomes "__before_a_name". The cast is needed because
                             // isalnum is undefined for negative values other than EOF.
                             for (char ch : std::string(info.param.title))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Follows the first child only, so it gives the depth of a single chain, such as nested makes. The
// root alone counts as 1.
int depthOf(const XmlElement& root) {
    int depth = 1;
    for (const XmlElement* e = &root; !e->children.empty(); e = &e->children.begin()->second) ++depth;
    return depth;
}

TEST(XmlReader, ReadsElementsUpToTheDepthLimitAndRefusesDeeperOnes) {
    const std::string closing = "</a>";
    // Exactly as many levels as the limit allows, each closed again, so this is the largest chain
    // that must still be read.
    std::string accepted = nested(XmlReader::kMaxDepth);
    for (int i = 0; i < XmlReader::kMaxDepth; ++i) accepted += closing;
    std::istringstream in(accepted);
    XmlElement root;
    EXPECT_TRUE(XmlReader(in).read(root));
    EXPECT_EQ(depthOf(root), XmlReader::kMaxDepth);

    // With all permitted levels open, "<b/>" is one too deep, although it closes itself. The
    // complete document after it must not be picked up.
    std::istringstream deeper(nested(XmlReader::kMaxDepth) + "<b/>" + accepted);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(XmlReader(deeper).read(root));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Found element nested too deeply: <b/>\n");
    // The root still held the deep chain of the first read, so this also shows that a read
    // replaces the earlier content.
    EXPECT_EQ(dump(root), "a");
}

struct EntityCase {
    std::string input;
    std::string errors;
    std::string message;
};

// Unlike the errors in kReadCases, these leave read as an exception after the line is printed.
// Without a semicolon, the text is shown as it stands. With one, the line puts the entity in
// front: "x&foo;y" gives "&foox&foo;y". The exception for element text leaves that prefix out and
// ends in a full stop, while the one for attributes keeps it.
TEST(XmlReader, MalformedEntitiesWriteTheirLineAndThrowAnException) {
    // Long enough to show up a message that is cut to a fixed length.
    const std::string longText(10000, 'x');
    const EntityCase cases[] = {
        {"<a>a&b</a>", "Found invalid entity reference: a&b\n", "Found invalid entity reference: a&b."},
        {"<a>x&foo;y</a>", "Found invalid entity reference: &foox&foo;y\n", "Found invalid entity reference: x&foo;y."},
        {"<a v='x&foo;y'/>", "Found invalid entity reference: &foox&foo;y\n",
         "Found invalid entity reference: &foox&foo;y"},
        {"<a v='a&b'/>", "Found invalid entity reference: a&b\n", "Found invalid entity reference: a&b."},
        {"<a&b/>", "Found invalid entity reference: a&b\n", "Found invalid entity reference: a&b."},
        {"<a x&foo;='1'/>", "Found invalid entity reference: &foox&foo;\n",
         "Found invalid entity reference: &foox&foo;"},
        {"<a>" + longText + "&</a>", "Found invalid entity reference: " + longText + "&\n",
         "Found invalid entity reference: " + longText + "&."},
    };
    for (const EntityCase& c : cases) {
        // Cut to 40 characters so that the long row does not flood the trace.
        SCOPED_TRACE(c.input.substr(0, 40));
        std::istringstream in(c.input);
        XmlElement root;
        testing::internal::CaptureStderr();
        try {
            XmlReader(in).read(root);
            // Records the failure and carries on, so the capture below is still ended.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    }
}

struct DecodeCase {
    std::string input;
    std::string decoded;
};

// What a replacement yields is not scanned again: "&amp;lt;" becomes "&lt;" and not "<", and
// "&amp;foo;" becomes "&foo;" without an error.
TEST(XmlReader, BothDecodersReplaceEachEntityOnce) {
    const DecodeCase cases[] = {
        {"", ""},
        {"plain; text", "plain; text"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"x&amp;", "x&"},
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;&amp;", "&amp;&"},
        {"&amp;foo;", "&foo;"},
        {"a&lt;;b;", "a<;b;"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(XmlReader::decodeEntities(c.input), c.decoded) << c.input;
        EXPECT_EQ(XmlAttributeReader::decodeEntities(c.input), c.decoded) << c.input;
    }
}

// The error line and both messages show the text as far as it is decoded,
// followed by the rest as given.
struct EntityErrorCase {
    std::string input;
    std::string line;
    std::string elementMessage;
    std::string attributeMessage;
};

// Takes either decoder, returns the message of its exception, and hands back the error line
// through the last parameter. A decoder that does not throw gives "no exception", which matches no
// expected message.
template <typename Decode>
std::string decodingError(Decode decode, const std::string& input, std::string& line) {
    testing::internal::CaptureStderr();
    std::string message = "no exception";
    try {
        decode(input);
    } catch (const Exception& e) {
        message = e.message();
    }
    line = testing::internal::GetCapturedStderr();
    return message;
}

// In the first row "&lt;&amp;x" is already decoded to "<&x" when "&foo;" fails, and the "&gt;"
// behind it stays as given. An entity runs to the next semicolon, so "&lt b;" is reported as "&lt
// b", and names are case-sensitive.
TEST(XmlReader, DecodingErrorsShowTheDecodedPrefixAndTheRest) {
    const std::string invalid = "Found invalid entity reference: ";
    const EntityErrorCase cases[] = {
        {"&lt;&amp;x&foo;y&gt;", invalid + "&foo<&x&foo;y&gt;\n", invalid + "<&x&foo;y&gt;.",
         invalid + "&foo<&x&foo;y&gt;"},
        {"&amp;&amp", invalid + "&&amp\n", invalid + "&&amp.", invalid + "&&amp."},
        {"&gt;&", invalid + ">&\n", invalid + ">&.", invalid + ">&."},
        {"&;", invalid + "&&;\n", invalid + "&;.", invalid + "&&;"},
        {"&amp;a&lt b;c", invalid + "&lt b&a&lt b;c\n", invalid + "&a&lt b;c.", invalid + "&lt b&a&lt b;c"},
        {"&AMP;", invalid + "&AMP&AMP;\n", invalid + "&AMP;.", invalid + "&AMP&AMP;"},
    };
    for (const EntityErrorCase& c : cases) {
        SCOPED_TRACE(c.input);
        std::string line;
        // Both calls write to the same string, so the line has to be checked before the second
        // decoder runs.
        EXPECT_EQ(decodingError(XmlReader::decodeEntities, c.input, line), c.elementMessage);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(decodingError(XmlAttributeReader::decodeEntities, c.input, line), c.attributeMessage);
        EXPECT_EQ(line, c.line);
    }
}

// ---- writer ----

TEST(XmlWriter, WritesTheExactLayout) {
    XmlElement empty("a");
    XmlElement attributes("a");
    attributes.attribute(XmlAttribute("y", "2"));
    attributes.attribute(XmlAttribute("x", "1"));
    XmlElement textAndChildren("r");
    textAndChildren.text = "T";
    // Each addChild returns the new child, so "d" goes inside "c" and not beside it.
    textAndChildren.addChild(XmlElement("c")).addChild(XmlElement("d")).text = "deep";
    XmlElement special("a");
    // The same special characters go into a value and a text, because they are escaped
    // differently: quotes become entities only in values.
    special.attribute(XmlAttribute("q", "it's \"a<b\" & c>d"));
    special.text = "x & y < z > w 'q' \"q\"";

    EXPECT_EQ(written(empty), "<a/>\n");
    EXPECT_EQ(written(attributes, 1), "\t<a x='1' y='2'/>\n");
    // Text beside children gets a line of its own, one level deeper; text alone stays between its
    // tags, as in "d".
    EXPECT_EQ(written(textAndChildren, 1), "\t<r>\n\t\tT\n\t\t<c>\n\t\t\t<d>deep</d>\n\t\t</c>\n\t</r>\n");
    EXPECT_EQ(written(special),
              "<a q='it&apos;s &quot;a&lt;b&quot; &amp; c&gt;d'>x &amp; y &lt; z &gt; w 'q' \"q\"</a>\n");
    // A name is written as it is, even when empty.
    EXPECT_EQ(written(XmlElement()), "</>\n");
}

TEST(XmlWriter, ChildrenComeOutInNameOrder) {
    XmlElement root("volume");
    for (const char* name : {"size", "scale", "blocks", "filename"}) root.addChild(XmlElement(name));
    EXPECT_EQ(written(root), "<volume>\n\t<blocks/>\n\t<filename/>\n\t<scale/>\n\t<size/>\n</volume>\n");
}

TEST(XmlWriter, WhatItWritesReadsBackToTheSameTree) {
    XmlElement root("volume");
    // Single spaces only, and none at the ends: the reader normalises white space, so other text
    // would not come back the same.
    root.addChild(XmlElement("filename")).text = "a&b <c> 'd' \"e\".datavolume.brk";
    XmlElement& size = root.addChild(XmlElement("size"));
    size.attribute(XmlAttribute("x", "it's \"1\" & <2>"));
    std::istringstream in(written(root));
    XmlElement back;
    EXPECT_TRUE(XmlReader(in).read(back));
    EXPECT_EQ(dump(back), dump(root));
}

}  // namespace
