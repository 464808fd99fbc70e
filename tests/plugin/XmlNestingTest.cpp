// The nesting scan that stands before every XML parse of text we did not write.
#include "workarounds/XmlNesting.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Checks that quorvel::xmlNestingWithin accepts or refuses a text by how deep its XML elements
// nest. The helpers build texts of known depth and call the scan with its default limit or a
// chosen one. One test runs a table of texts with fixed verdicts; the other joins random fragments
// and compares the depth of the parsed tree with the scan's count. In both, a text the scan
// refuses never reaches the parser.
std::string repeat (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// An element passed as inside sits at level depth + 1, so nested (63, ...) with one child reaches
// 64.
std::string nested (int depth, const std::string& inside = {})
{
    return repeat ("<a>", depth) + inside + repeat ("</a>", depth);
}

// The 64 and 65 in the table hold only while maximumXmlNesting is 64.
bool within (const std::string& text, int depth = quorvel::maximumXmlNesting)
{
    return quorvel::xmlNestingWithin (text.data(), text.size(), depth);
}

TEST (XmlNesting, CountsElementsAsTheParserDescends)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Several cases put 63 levels around a quoted bracket, so that one misread quote changes the
    // verdict. With w='/>' the tag b opens level 64 and its child c is at 65, refused; read as an
    // empty tag, b would leave c at 64, accepted.
    const Case cases[] = {
        { "our own state", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<THE_QUORVEL><PARAM id=\"x\" value=\"0.6\"/></THE_QUORVEL>", true },
        { "at the limit", nested (64), true },
        { "one past the limit", nested (65), false },
        { "empty elements do not nest", nested (63, repeat ("<b x='1'/>", 1000)), true },
        { "a quoted '>' or '/>' is inside an attribute", nested (63, "<b v=\"a/>b>\" w='/>'></b>"), true },
        { "a quoted '>' does not end a deeper tag", nested (64, "<b v=\">\"></b>"), false },
        { "a single-quoted '>' does not end the tag", nested (63, "<b w='>'/><c/>"), true },
        { "a single-quoted '/>' does not make the tag empty", nested (63, "<b w='/>'><c/></b>"), false },
        { "a '<' inside single quotes", nested (2, "<b w='><a><a>'/>"), false },
        { "tags inside comments and CDATA are text", nested (64, "<!-- <a><a> --><![CDATA[<a><a>]]>"), true },
        { "unclosed tags count", repeat ("<a>", 65), false },
        { "a document type declaration", "<!DOCTYPE x [<!ENTITY e \"<a><a>\">]><x>&e;</x>", false },
        { "forty thousand levels", nested (40000), false },
        { "an instruction before the document", "<?xml version=\"1.0\"?><?style <a> ?>" + nested (2), true },
        { "an instruction inside an element", nested (2, "x<?p?>y"), false },
        { "an instruction after a broken tag", "<P>\n< A =b=\"x\" v=\"0\"/=\"g<?xml version=\"1.0\"?>I\" v=\"1\"/>\n</P>", false },
        { "a '<' inside an attribute value", nested (2, "<b v=\"<\"/>"), false },
        { "an instruction after the document", nested (2) + "<?p?>", false },
        { "an unterminated comment", nested (3, "<!-- <a><a><a>"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (within (c.text), c.accepted);
        // What the scan accepts, the framework's parser reads without harm.
        if (c.accepted)
            juce::XmlDocument::parse (juce::String (c.text));
    }
}

// Whatever the parser descends into, the scan has counted.
TEST (XmlNesting, NeverUndercountsTheParsersDepth)
{
    // The fixed seed gives the same 2000 texts on each run, so a failure can be repeated.
    juce::Random random (7);
    const char* pieces[] = { "<a>", "</a>", "<b/>", "<c x='>'>", "<!--<a>-->", "text", "<![CDATA[<a>]]>", "< a>", "<?p?>" };
    for (int round = 0; round < 2000; ++round)
    {
        std::string text;
        const int count = random.nextInt (60);
        for (int i = 0; i < count; ++i)
            text += pieces[random.nextInt (static_cast<int> (std::size (pieces)))];

        const auto measure = [] (const juce::XmlElement& e, auto& self) -> int
        {
            int deepest = 0;
            for (auto* child : e.getChildIterator())
                deepest = std::max (deepest, self (*child, self));
            // A text node adds no level: an element holding only text measures 1.
            return deepest + (e.isTextElement() ? 0 : 1);
        };
        // Only what the scan lets through reaches the parser, as in the product.
        if (! within (text))
            continue;
        const auto xml = juce::XmlDocument::parse (juce::String (text));
        if (xml == nullptr)
            continue;
        const int depth = measure (*xml, measure);
        // The scan may count more than the parser reads (it does not stop
        // after the first element), never less.
        SCOPED_TRACE (text);
        // Refusal at depth - 1 proves the scan counted at least depth levels: a tree 2 deep must
        // be refused at limit 1. Depth 1 is left out, as it would ask for limit 0.
        if (depth > 1)
            EXPECT_FALSE (within (text, depth - 1)) << "the parser went deeper than the scan counted";
    }
}
} // namespace
