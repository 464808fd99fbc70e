// quorvel-lv2-describe BUNDLE_FOLDER BINARY_NAME
//
// Writes the LV2 bundle's description (manifest.ttl, quorvel.ttl with both
// plug-ins and the UI, presets.ttl with the six factory presets) from the
// parameter and preset tables the processor is built from: every port's name,
// kind, range, unit and named values from the parameter's row, its default
// as the parameter object holds it, and every preset's values from its row,
// so the description cannot disagree with the code. Each file is
// written beside its target under a temporary name, checked, synced and
// renamed over it; a failure leaves the old file, says why and exits 1.
#include "Describe.h"
#include "PluginProcessor.h"
#include "Ports.h"
#include "PresetTable.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel::lv2
{

// Floats are tried with 0 to 12 decimals until one reads back unchanged. A float that even 12
// decimals can't give back keeps its 12-decimal text.
std::string number (float value, bool whole)
{
    // Rounding, not truncating, keeps a value such as 2.9999998 from a range conversion at 3
    // instead of 2.
    if (whole)
        return std::to_string (static_cast<long long> (std::lround (value)));
    // The shortest plain decimal that reads back as the same float.
    char text[64] = {};
    // 0.6f is really 0.60000002: no decimals gives "1", which reads back as another float, and one
    // decimal gives "0.6", which reads back as the same one.
    for (int decimals = 0; decimals <= 12; ++decimals)
    {
        // The longest float takes 39 digits before the point, so with sign, point, 12 decimals and
        // the terminator it still fits the 64 bytes.
        std::snprintf (text, sizeof (text), "%.*f", decimals, static_cast<double> (value));
        if (std::strtof (text, nullptr) == value)
            break;
    }
    // Turtle reads a bare -44 as an integer and -44.0 as a decimal, so a text that matched without
    // decimals gets ".0".
    std::string result (text);
    if (result.find ('.') == std::string::npos)
        result += ".0";
    return result;
}

bool wholeNumbers (const juce::RangedAudioParameter& parameter)
{
    // A continuous range has an interval of 0 and counts as fractional.
    return parameter.getNormalisableRange().interval >= 1.0f; // choices, switches and the MIDI assignments
}

std::string portNumber (const juce::RangedAudioParameter& parameter, float normalised)
{
    const auto plain = parameter.convertFrom0to1 (normalised);
    if (wholeNumbers (parameter))
        return number (plain, true);
    // A value such as 2 ms on a skewed range comes back from the normalised
    // range as 1.9999999: the port gets the shortest decimal the parameter
    // takes to the same normalised value, the 2 its table or a preset wrote.
    char text[64] = {};
    // The comparison is made on the normalised side: 1.9999999 prints as "2" at no decimals, and
    // if 2 normalises to exactly the given value the port gets "2.0". The match must be exact, so
    // that a host sending the text back lands on the same setting.
    for (int decimals = 0; decimals <= 12; ++decimals)
    {
        std::snprintf (text, sizeof (text), "%.*f", decimals, static_cast<double> (plain));
        if (parameter.convertTo0to1 (std::strtof (text, nullptr)) == normalised)
            return number (std::strtof (text, nullptr), false);
    }
    // No decimal tried maps back exactly, so the converted plain value is written as it is.
    return number (plain, false);
}

std::string unitOf (Unit unit)
{
    // No unit gives an empty string, on which controlPort leaves the units:unit property out.
    switch (unit)
    {
        case Unit::decibels: return "units:db";
        case Unit::milliseconds: return "units:ms";
        case Unit::bpm: return "units:bpm";
        case Unit::none: break;
    }
    return {};
}

// The manifest and presets.ttl both name a preset through this function, since a host joins the
// two by URI. Only spaces are replaced, so a preset's name must hold nothing else that a Turtle
// URI forbids, such as < or >. The index isn't checked and must lie below presetCount.
std::string presetUri (int index)
{
    // "Knockout" -> urn:tamblewick:quorvel:preset:knockout
    return std::string (stereoUri) + ":preset:"
           + juce::String (presetTable[index].name).toLowerCase().replaceCharacter (' ', '-').toStdString();
}

namespace
{
// Backslashes are doubled first; the other way round, the backslash put before a quote would
// itself be doubled and the quote would end the string. Line breaks aren't escaped, so the text
// must be a single line.
std::string quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").toStdString() + "\"";
}

const char* prefixes =
    "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:   <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state:  <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:   <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui:     <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n\n";

void controlPort (std::ostream& out, std::uint32_t index, const ParameterInfo& row, const juce::RangedAudioParameter& parameter)
{
    const bool whole = row.kind != ParameterKind::floating;
    out << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << quoted (row.id) << " ;\n"
        << "\t\tlv2:name " << quoted (row.name) << " ;\n"
        << "\t\tlv2:default " << portNumber (parameter, parameter.getDefaultValue()) << " ;\n"
        << "\t\tlv2:minimum " << number (row.minimum, whole) << " ;\n"
        << "\t\tlv2:maximum " << number (row.maximum, whole);
    if (const auto unit = unitOf (row.unit); ! unit.empty())
        out << " ;\n\t\tunits:unit " << unit;
    // A choice's options by name, at the plain values the port takes. A
    // switch is toggled and nothing more: a host that finds named values
    // draws a selector instead of a switch. A MIDI assignment names only its
    // -1, and is marked for generic panels to leave out: it is set by
    // learning in our editor, and stays a port that is saved and settable.
    std::vector<std::pair<int, juce::String>> named;
    switch (row.kind)
    {
        case ParameterKind::toggle:
            out << " ;\n\t\tlv2:portProperty lv2:toggled";
            break;
        case ParameterKind::choice:
            out << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration";
            for (int k = 0; k < row.choices.count; ++k)
                named.emplace_back (k, row.choices[k]);
            break;
        case ParameterKind::integer:
            out << " ;\n\t\tlv2:portProperty lv2:integer , pprops:notOnGUI";
            named.emplace_back (static_cast<int> (row.minimum), unassigned);
            break;
        case ParameterKind::floating:
            break;
    }
    if (! named.empty())
    {
        out << " ;\n\t\tlv2:scalePoint ";
        for (std::size_t k = 0; k < named.size(); ++k)
            out << (k == 0 ? "" : " , ") << "[ rdfs:label " << quoted (named[k].second) << " ; rdf:value "
                << named[k].first << " ]";
    }
    out << " ;\n\t]";
}
} // namespace

// Hosts read the manifest first and follow rdfs:seeAlso for the rest. The binary's name goes into
// a URI unescaped and relative to the bundle, so it must be a plain file name.
std::string manifest (const std::string& binary)
{
    std::ostringstream out;
    out << prefixes;
    for (const auto& layout : layouts)
        out << "<" << layout.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary << "> ;\n\trdfs:seeAlso <quorvel.ttl> .\n\n";
    out << "<" << uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << binary << "> ;\n\trdfs:seeAlso <quorvel.ttl> .\n\n";
    for (int i = 0; i < presetCount; ++i)
    {
        // A preset is listed once and applies to each layout, so the stereo and mono plug-ins
        // share it.
        out << "<" << presetUri (i) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo ";
        for (std::size_t k = 0; k < std::size (layouts); ++k)
            out << (k == 0 ? "" : " , ") << "<" << layouts[k].uri << ">";
        out << " ;\n\trdfs:label " << quoted (presetTitle (i)) << " ;\n\trdfs:seeAlso <presets.ttl> .\n\n";
    }
    return out.str();
}

std::string plugins (const std::string& binary, int minorVersion, int microVersion)
{
    QuorvelProcessor processor;
    std::ostringstream out;
    out << prefixes;
    for (const auto& layout : layouts)
    {
        const bool mono = layout.channels == 1;
        // A project as well as a plug-in: its maintainer is a project's.
        out << "<" << layout.uri << ">\n"
            << "\ta lv2:Plugin , lv2:FilterPlugin , doap:Project ;\n"
            << "\tdoap:name " << quoted (mono ? "The Quorvel (mono)" : "The Quorvel") << " ;\n"
            << "\trdfs:comment \"Guitar-driven punch effect\" ;\n"
            << "\tdoap:maintainer [ foaf:name \"Tamblewick Audio\" ] ;\n"
            << "\tlv2:minorVersion " << minorVersion << " ;\n"
            << "\tlv2:microVersion " << microVersion << " ;\n"
            << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:boundedBlockLength ;\n"
            << "\topts:supportedOption bufsz:maxBlockLength ;\n"
            << "\tlv2:extensionData state:interface ;\n"
            << "\tui:ui <" << uiUri << "> ;\n"
            << "\tpg:mainInput <" << layout.uri << ":input_group_1> ;\n"
            << "\tpg:mainOutput <" << layout.uri << ":output_group_1> ;\n"
            << "\tlv2:port ";
        // The audio ports in one input and one output group, as the buses
        // "Guitar" and "Punched Guitar" (hosts that build buses from groups
        // see the processor's own).
        const char* const sides[2] = { " left", " right" };
        const char* const roles[2] = { "pg:left", "pg:right" };
        for (int c = 0; c < layout.channels; ++c)
            out << "[\n\t\ta lv2:InputPort , lv2:AudioPort ;\n\t\tlv2:index " << layout.audioIn (c)
                << " ;\n\t\tlv2:symbol \"audio_in_" << (c + 1) << "\" ;\n\t\tlv2:name \"Guitar"
                << (mono ? "" : sides[c]) << "\" ;\n\t\tpg:group <" << layout.uri << ":input_group_1> ;\n"
                << "\t\tlv2:designation " << (mono ? "pg:center" : roles[c]) << " ;\n\t] , ";
        for (int c = 0; c < layout.channels; ++c)
            out << "[\n\t\ta lv2:OutputPort , lv2:AudioPort ;\n\t\tlv2:index " << layout.audioOut (c)
                << " ;\n\t\tlv2:symbol \"audio_out_" << (c + 1) << "\" ;\n\t\tlv2:name \"Punched Guitar"
                << (mono ? "" : sides[c]) << "\" ;\n\t\tpg:group <" << layout.uri << ":output_group_1> ;\n"
                << "\t\tlv2:designation " << (mono ? "pg:center" : roles[c]) << " ;\n\t] , ";
        out << "[\n\t\ta lv2:InputPort , atom:AtomPort ;\n\t\tatom:bufferType atom:Sequence ;\n"
            << "\t\tatom:supports midi:MidiEvent , time:Position ;\n\t\tlv2:designation lv2:control ;\n"
            << "\t\tlv2:portProperty lv2:connectionOptional ;\n\t\tlv2:index " << layout.events()
            << " ;\n\t\tlv2:symbol \"in\" ;\n\t\tlv2:name \"MIDI in and host tempo\" ;\n\t] , "
            << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index " << layout.enabled()
            << " ;\n\t\tlv2:symbol \"enabled\" ;\n\t\tlv2:name \"Enabled\" ;\n\t\tlv2:designation lv2:enabled ;\n"
            << "\t\tlv2:portProperty lv2:toggled ;\n\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n\t]";
        for (int p = 0; p < QuorvelProcessor::parameterCount; ++p)
        {
            out << " , ";
            controlPort (out, layout.parameter (p), parameterTable[p], *processor.ranged[static_cast<std::size_t> (p)]);
        }
        out << " .\n\n";
        const char* const group = mono ? "pg:MonoGroup" : "pg:StereoGroup";
        out << "<" << layout.uri << ":input_group_1>\n\ta pg:InputGroup , " << group
            << " ;\n\tlv2:name \"Guitar\" ;\n\tlv2:symbol \"input_group_1\" .\n\n"
            << "<" << layout.uri << ":output_group_1>\n\ta pg:OutputGroup , " << group
            << " ;\n\tlv2:name \"Punched Guitar\" ;\n\tlv2:symbol \"output_group_1\" .\n\n";
    }
    out << "<" << uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << binary << "> ;\n"
        << "\tlv2:requiredFeature <http://lv2plug.in/ns/ext/instance-access> , ui:idleInterface ;\n"
        << "\tlv2:optionalFeature ui:parent , ui:resize , ui:touch ;\n"
        << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return out.str();
}

std::vector<PresetValue> presetValues (int index)
{
    // The values preset() sets, as the ports take them.
    QuorvelProcessor processor;
    std::vector<PresetValue> result;
    for (int k = 0; k < presetSetCount; ++k)
    {
        // presetSets and a preset's values run in parallel: entry k of one names the parameter
        // that entry k of the other sets.
        const auto p = presetSets[k];
        const auto* parameter = processor.ranged[static_cast<std::size_t> (p)];
        // The table's value passes through the normalised range, as it would when set on the
        // parameter, and portNumber then undoes the rounding.
        result.push_back ({ parameterTable[p].id,
                            portNumber (*parameter, parameter->convertTo0to1 (presetTable[index].values[k])) });
    }
    return result;
}

std::string presets()
{
    std::ostringstream out;
    out << prefixes;
    for (int i = 0; i < presetCount; ++i)
    {
        out << "<" << presetUri (i) << ">\n\ta pset:Preset ;\n\trdfs:label " << quoted (presetTitle (i))
            << " ;\n\tlv2:port ";
        const auto values = presetValues (i);
        for (std::size_t k = 0; k < values.size(); ++k)
            out << (k == 0 ? "" : " , ") << "[ lv2:symbol " << quoted (values[k].symbol) << " ; pset:value "
                << values[k].value << " ]";
        out << " .\n\n";
    }
    return out.str();
}

bool writeFile (const std::string& path, const std::string& text, std::string& error)
{
    const auto slash = path.find_last_of ('/');
    // The temporary file must share the target's folder, because a rename replaces a file
    // atomically only within one file system.
    const auto folder = slash == std::string::npos ? std::string (".") : path.substr (0, slash);
    auto temporary = folder + "/.quorvel-describe-XXXXXX";
    const int fd = ::mkstemp (temporary.data());
    if (fd < 0)
    {
        error = "cannot create a file in " + folder + ": " + std::strerror (errno);
        return false;
    }
    // For failures while the descriptor is open. The reason is taken before close and unlink,
    // which can change errno.
    const auto fail = [&] (const char* what)
    {
        error = std::string (what) + " " + path + ": " + std::strerror (errno);
        ::close (fd);
        ::unlink (temporary.c_str());
        return false;
    };
    // One write may take only part of the text, so the loop goes on from what was accepted. An
    // empty text skips it and gives an empty file.
    for (std::size_t done = 0; done < text.size();)
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail ("cannot write");
        done += static_cast<std::size_t> (n);
    }
    // mkstemp makes the file readable by its owner only, so the mode is widened for hosts run by
    // other users. Syncing before the rename keeps a crash from leaving the new name on incomplete
    // data.
    if (::fchmod (fd, 0644) != 0 || ::fsync (fd) != 0)
        return fail ("cannot sync");
    // A delayed write error can surface here, so the old file isn't replaced until the close
    // succeeds.
    if (::close (fd) != 0)
    {
        error = "cannot close " + path + ": " + std::strerror (errno);
        ::unlink (temporary.c_str());
        return false;
    }
    if (::rename (temporary.c_str(), path.c_str()) != 0)
    {
        error = "cannot replace " + path + ": " + std::strerror (errno);
        ::unlink (temporary.c_str());
        return false;
    }
    return true;
}

} // namespace quorvel::lv2
