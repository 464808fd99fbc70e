// The rewriting works on the generator's own layout: one statement per
// subject, ended by a line that ends in " .", one property per line, and each
// named value written as "\t\trdf:value <number> ;" in option order.
#include "Turtle.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::lv2
{
namespace
{

// The text cut into statements, each with the lines that belong to it;
// blank lines between statements are statements of their own.
std::vector<std::vector<std::string>> statements (const std::string& text)
{
    std::vector<std::vector<std::string>> result;
    std::vector<std::string> current;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        // The last line may lack a newline. A text that does end in one yields no extra empty
        // line, so "a ." and "a .\n" are cut alike and joined has to be told which it was.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr (start, end - start);
        start = end + 1;

        const auto last = line.find_last_not_of (" \t\r");
        // Only a blank line between statements stands alone; one inside a statement stays with it,
        // so joining the parts gives back each line in its place.
        if (last == std::string::npos && current.empty())
        {
            result.push_back ({ line });
            continue;
        }
        current.push_back (line);
        // The full stop must follow a space or tab, so a line that merely ends in a word or number
        // with a dot does not close the statement.
        if (last != std::string::npos && last >= 1 && line[last] == '.'
            && (line[last - 1] == ' ' || line[last - 1] == '\t'))
        {
            result.push_back (std::move (current));
            current.clear();
        }
    }
    // Text after the last closing line is kept as a final statement rather than lost.
    if (! current.empty())
        result.push_back (std::move (current));
    return result;
}

std::string joined (const std::vector<std::vector<std::string>>& parts, bool endsWithNewline)
{
    std::string text;
    for (const auto& part : parts)
        for (const auto& line : part)
            text += line + '\n';
    if (! endsWithNewline && ! text.empty())
        text.pop_back();
    return text;
}

bool startsWith (std::string_view text, std::string_view prefix)
{
    return text.substr (0, prefix.size()) == prefix;
}

// The number that follows `key` on the line, if the line starts with it.
std::optional<double> numberAfter (std::string_view line, std::string_view key)
{
    // Reads the number directly behind the key and ignores what follows it, such as " ;". The
    // result is the same in every locale, and a number that is out of range or not finite counts
    // as missing.
    if (! startsWith (line, key))
        return std::nullopt;
    line.remove_prefix (key.size());
    double value = 0.0;
    const auto [end, error] = std::from_chars (line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Gives the shortest text that reads back as exactly the same double, with a point as decimal mark
// in every locale.
std::string number (double value)
{
    char text[64];
    const auto [end, error] = std::to_chars (text, text + sizeof (text), value);
    return error == std::errc() ? std::string (text, end) : std::string();
}

constexpr std::string_view minimumKey = "\tlv2:minimum ";
constexpr std::string_view maximumKey = "\tlv2:maximum ";
constexpr std::string_view valueKey = "\t\trdf:value ";

// One parameter's statement, corrected in place; an empty string on success.
std::string correctParameter (std::vector<std::string>& lines)
{
    // The lines are gathered first and corrected afterwards, because the range may be written
    // after the named values.
    std::optional<double> minimum, maximum;
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (startsWith (lines[i], minimumKey))
            minimum = numberAfter (lines[i], minimumKey);
        else if (startsWith (lines[i], maximumKey))
            maximum = numberAfter (lines[i], maximumKey);
        else if (startsWith (lines[i], valueKey))
            points.push_back (i);
    }
    if (points.empty())
        return {};
    if (! minimum || ! maximum)
        return "named values without a range";
    // With one value, last would be 0 and the divisions below would have no meaning.
    if (points.size() < 2)
        return "a single named value";

    const auto last = static_cast<double> (points.size() - 1);
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        auto& line = lines[points[i]];
        const auto value = numberAfter (line, valueKey);
        // The number is tested first, which ensures that the line is long enough for the look at
        // its last two characters.
        if (! value || line.compare (line.size() - 2, 2, " ;") != 0)
            return "unreadable named value \"" + line + "\"";

        const auto step = static_cast<double> (i);
        const auto normalised = step / last;
        // The values are spread evenly over the range. With a range of 1 to 5 and five values, the
        // one at index 1 is 0.25 when normalised and 1 + 1 * 4 / 4 = 2 when plain.
        const auto plain = *minimum + step * (*maximum - *minimum) / last;
        // The generator prints fractions with a few significant digits.
        const auto tolerance = 1.0e-5 * std::max (1.0, std::abs (*maximum - *minimum));
        // Testing for the plain value first means that a second run over a corrected file changes
        // nothing. The tolerance grows with the range: a span of 1000 allows 0.01.
        if (std::abs (*value - plain) <= tolerance)
            continue; // already plain
        // A value that fits neither reading, such as 0.3 in the example above, is refused instead
        // of being overwritten with a guess.
        if (std::abs (*value - normalised) > 1.0e-5)
            return "named value " + std::to_string (i) + " is " + number (*value) + ", neither "
                   + number (normalised) + " nor " + number (plain);
        line = std::string (valueKey) + number (plain) + " ;";
    }
    return {};
}

} // namespace

// Corrects the parameter statements and passes all others through. One bad parameter fails the
// whole rewrite with an empty text, so lines already changed in the working copy never reach the
// caller.
Rewrite plainScalePoints (const std::string& dsp)
{
    auto parts = statements (dsp);
    for (auto& part : parts)
    {
        if (part.size() < 2 || ! startsWith (part[0], "plug:") || part[1] != "\ta lv2:Parameter ;")
            continue;
        if (const auto error = correctParameter (part); ! error.empty())
            return { false, {}, part[0] + ": " + error };
    }
    return { true, joined (parts, dsp.empty() || dsp.back() == '\n'), {} };
}

// Drops only lines that end in " ;", so the line with the statement's closing full stop stays and
// the statement remains complete.
Rewrite withoutEmptyLinks (const std::string& dsp)
{
    auto parts = statements (dsp);
    for (auto& part : parts)
    {
        std::vector<std::string> kept;
        for (auto& line : part)
        {
            // A line that is empty or all tabs gives an empty view; passing npos to substr would
            // throw.
            const auto text = std::string_view (line).substr (line.find_first_not_of ('\t') == std::string::npos
                                                                   ? line.size()
                                                                   : line.find_first_not_of ('\t'));
            if (text != "foaf:homepage <> ;" && text != "foaf:mbox <> ;")
                kept.push_back (std::move (line));
        }
        part = std::move (kept);
    }
    return { true, joined (parts, dsp.empty() || dsp.back() == '\n'), {} };
}

// Leaves out each statement that has both the preset type and an empty label, compared as whole
// lines. Presets with a name and all other statements are copied in their order.
Rewrite withoutUnnamedPresets (const std::string& manifest)
{
    const auto parts = statements (manifest);
    std::vector<std::vector<std::string>> kept;
    bool dropped = false;
    for (const auto& part : parts)
    {
        const auto isBlank = part.size() == 1 && part[0].find_first_not_of (" \t\r") == std::string::npos;
        // The blank line after a dropped preset goes with it.
        if (dropped && isBlank)
        {
            // Cleared at once, so only one blank line goes with each dropped preset and any
            // further ones stay.
            dropped = false;
            continue;
        }
        dropped = false;
        bool preset = false, unnamed = false;
        for (const auto& line : part)
        {
            preset = preset || line == "\ta pset:Preset ;";
            unnamed = unnamed || line == "\trdfs:label \"\" ;";
        }
        if (preset && unnamed)
        {
            dropped = true;
            continue;
        }
        kept.push_back (part);
    }
    return { true, joined (kept, manifest.empty() || manifest.back() == '\n'), {} };
}

} // namespace quorvel::lv2
