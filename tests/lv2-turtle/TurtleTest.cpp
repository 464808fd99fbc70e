// The corrections made to the framework's generated LV2 description, on
// excerpts in the generator's own layout.
#include "Turtle.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using quorvel::lv2::plainScalePoints;
using quorvel::lv2::withoutEmptyLinks;
using quorvel::lv2::withoutUnnamedPresets;

// A parameter block as the generator writes it, with named values `values`.
std::string choice (const std::string& minimum, const std::string& maximum, const std::vector<std::string>& values)
{
    // The default repeats the minimum, so it always lies inside the range. The tab before the
    // semicolon on the maximum line is part of the layout, and reading the maximum has to cope
    // with it.
    std::string text = "plug:voice\n"
                       "\ta lv2:Parameter ;\n"
                       "\trdfs:label \"Voice\" ;\n"
                       "\trdfs:range atom:Float ;\n"
                       "\tlv2:default " + minimum + " ;\n"
                       "\tlv2:minimum " + minimum + " ;\n"
                       "\tlv2:maximum " + maximum + "\t ;\n"
                       "\tlv2:portProperty lv2:enumeration ;\n"
                       "\tlv2:scalePoint ";
    // Each label ends in " ." inside its quotes, the same characters that close the whole block.
    // Code that took the first such pair for the end of the block would miss the values after it.
    for (std::size_t i = 0; i < values.size(); ++i)
        text += std::string (i != 0 ? ", " : "") + "[\n\t\trdfs:label \"Option " + std::to_string (i)
                + " .\" ;\n\t\trdf:value " + values[i] + " ;\n\t]";
    return text + " .\n\n";
}

const std::string header = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n\n";
// Has a range but no scale points, so it must come through unchanged. Its range of 0 to 1 stands
// before the block under test, which shows up a correction that reads its range from the wrong
// parameter.
const std::string plainFloat = "plug:mix\n\ta lv2:Parameter ;\n\trdfs:label \"Mix\" ;\n\trdfs:range atom:Float ;\n"
                               "\tlv2:default 0.85 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1 .\n\n";

struct Case
{
    const char* what;
    // Kept as text because they are pasted into the block exactly as written.
    std::string minimum, maximum;
    std::vector<std::string> generated, corrected;
};

TEST (Lv2Turtle, NamedValuesBecomePlainValuesOfTheRange)
{
    // A generated fraction f becomes minimum + f * (maximum - minimum): 0.4 of 0 to 5 is 2. For -1
    // to 2, 0.333333 gives -0.000001, which has to come out as "0", so the result needs rounding.
    // In the last case 2, 3 and 4 exceed 1 and cannot be fractions.
    const Case cases[] = {
        { "six voices", "0", "5", { "0", "0.2", "0.4", "0.6", "0.8", "1" }, { "0", "1", "2", "3", "4", "5" } },
        { "three options", "0", "2", { "0", "0.5", "1" }, { "0", "1", "2" } },
        { "a toggle", "0", "1", { "0", "1" }, { "0", "1" } },
        { "a range below zero", "-1", "2", { "0", "0.333333", "0.666667", "1" }, { "-1", "0", "1", "2" } },
        { "already plain", "0", "4", { "0", "1", "2", "3", "4" }, { "0", "1", "2", "3", "4" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = plainScalePoints (header + plainFloat + choice (c.minimum, c.maximum, c.generated));
        ASSERT_TRUE (result.ok) << result.error;
        // Comparing the whole text also proves that the prefix line, the neighbouring parameter,
        // the labels and the default are untouched.
        EXPECT_EQ (result.text, header + plainFloat + choice (c.minimum, c.maximum, c.corrected));
        // A second run changes nothing.
        const auto again = plainScalePoints (result.text);
        ASSERT_TRUE (again.ok) << again.error;
        EXPECT_EQ (again.text, result.text);
    }
}

TEST (Lv2Turtle, RefusesNamedValuesItDoesNotRecognise)
{
    // Six values over 0 to 5 step by 0.2 as fractions or by 1 as plain values, and 0.3 in second
    // place fits neither.
    const std::string refused[] = {
        choice ("0", "5", { "0", "0.3", "0.4", "0.6", "0.8", "1" }),  // neither fraction nor plain
        choice ("0", "2", { "0", "one", "1" }),                       // not a number
        choice ("0", "2", { "0" }),                                   // one value only
        "plug:voice\n\ta lv2:Parameter ;\n\tlv2:scalePoint [\n\t\trdfs:label \"A\" ;\n\t\trdf:value 0 ;\n\t], [\n"
        "\t\trdfs:label \"B\" ;\n\t\trdf:value 1 ;\n\t] .\n",             // no range
    };
    for (const auto& text : refused)
    {
        const auto result = plainScalePoints (text);
        EXPECT_FALSE (result.ok) << text;
        // The error has to name the parameter at fault, so that it can be found in a long
        // description.
        EXPECT_NE (result.error.find ("plug:voice"), std::string::npos) << result.error;
    }
}

TEST (Lv2Turtle, UnnamedPresetsAreLeftOutAndNamedOnesKept)
{
    const std::string plugin = "<urn:example:fx>\n\ta lv2:Plugin ;\n\tlv2:binary <fx.so> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n";
    // The program number is one less than the preset's index. Dropping preset 1 must leave
    // "Bright" as preset 2 with program 1, because the kept presets are not renumbered.
    const auto preset = [] (int index, const std::string& label)
    {
        return "<urn:example:fx:preset" + std::to_string (index) + ">\n\ta pset:Preset ;\n"
               "\tlv2:appliesTo <urn:example:fx> ;\n\trdfs:label \"" + label + "\" ;\n"
               "\tstate:state [ <urn:example:fx:Program> \"" + std::to_string (index - 1) + "\"^^xsd:int ; ] .\n\n";
    };
    // The second case puts unnamed presets on both sides of a named one, so removal must stop
    // exactly at each block's end.
    const struct
    {
        std::string generated, corrected;
    } cases[] = {
        { header + plugin + preset (1, ""), header + plugin },
        { header + plugin + preset (1, "") + preset (2, "Bright") + preset (3, ""), header + plugin + preset (2, "Bright") },
        { header + plugin + preset (1, "Warm"), header + plugin + preset (1, "Warm") },
        { header + plugin, header + plugin },
    };
    for (const auto& c : cases)
    {
        const auto result = withoutUnnamedPresets (c.generated);
        ASSERT_TRUE (result.ok);
        EXPECT_EQ (result.text, c.corrected);
    }
}

TEST (Lv2Turtle, EmptyMaintainerLinksAreLeftOut)
{
    // `links` holds whole lines with their line ends, so an empty string leaves the brackets
    // balanced around the type and name. The empty port list after it must survive.
    const auto maintainer = [] (const std::string& links)
    {
        return "<urn:example:fx>\n\ta lv2:Plugin ;\n\tdoap:maintainer [\n\t\ta foaf:Person ;\n"
               "\t\tfoaf:name \"Example\" ;\n" + links + "\t] ;\n\tlv2:port [\n\t] .\n";
    };
    // Each link is judged by itself: in the second case the homepage stays while the empty mailbox
    // beside it goes.
    const struct
    {
        std::string generated, corrected;
    } cases[] = {
        { maintainer ("\t\tfoaf:homepage <> ;\n\t\tfoaf:mbox <> ;\n"), maintainer ("") },
        { maintainer ("\t\tfoaf:homepage <https://example.org/> ;\n\t\tfoaf:mbox <> ;\n"),
          maintainer ("\t\tfoaf:homepage <https://example.org/> ;\n") },
        { maintainer ("\t\tfoaf:mbox <mailto:fx@example.org> ;\n"), maintainer ("\t\tfoaf:mbox <mailto:fx@example.org> ;\n") },
    };
    for (const auto& c : cases)
    {
        const auto result = withoutEmptyLinks (header + c.generated);
        ASSERT_TRUE (result.ok);
        EXPECT_EQ (result.text, header + c.corrected);
    }
}

} // namespace
