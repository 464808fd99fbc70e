#include "SettingsFile.h"

#include "SafeFile.h"
#include "SavedState.h"
#include "workarounds/Base64State.h"
#include "workarounds/ShortestUtf8.h"
#include "workarounds/XmlNesting.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstring>
#include <functional>
#include <string_view>

namespace quorvel::standalone
{
namespace
{
// The framework's properties format.
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

constexpr juce::uint32 binaryXmlMagic = 0x21324356; // the framework's copyXmlToBinary

bool nestingWithin (const void* data, std::size_t size)
{
    return quorvel::xmlNestingWithin (static_cast<const char*> (data), size);
}

// The framework's parser loops for ever on a processing instruction that
// follows text inside an element, and the nesting scan cannot always tell
// where the parser will see one (after a malformed tag the two read quotes
// differently). No file or value of ours holds "<?" but for the declaration
// that opens the file (the writer escapes "<" in every value), so any other
// is refused before parsing, wherever it stands.
bool instructionOnlyAtStart (const char* text, std::size_t size)
{
    const std::string_view view (text, size);
    auto at = view.find ("<?");
    if (at == std::string_view::npos)
        return true;
    if (view.substr (0, at).find_first_not_of (" \t\r\n\xEF\xBB\xBF") != std::string_view::npos)
        return false;
    return view.find ("<?", at + 2) == std::string_view::npos;
}

// Two costs of the framework's parser grow with the square of what a file
// holds: it builds an attribute's value one piece at a time, copying the
// whole value for each entity (a megabyte of "&lt;a&gt;" takes five seconds),
// and it keeps every distinct attribute name in a sorted pool, one insertion
// each (a million names take minutes, and stay in memory). A file of ours
// holds a handful of entities (a quote in a file name) and two attributes
// per value, our states neither entities nor more than a hundred
// attributes: far more of either is not ours.
constexpr std::size_t maximumEntities = 4096;
constexpr std::size_t maximumAttributes = 4096; // counted as '=' signs, which no stored state's text holds
constexpr int maximumValues = 1000;

bool fewEntitiesAndAttributes (std::string_view text)
{
    std::size_t entities = 0, attributes = 0;
    for (const auto c : text)
        if ((c == '&' && ++entities > maximumEntities) || (c == '=' && ++attributes > maximumAttributes))
            return false;
    return true;
}

// The framework's parser is unsafe on references it cannot read. Where a
// hexadecimal one ("&#x41;") is cut off it steps over the character after
// it regardless, and at the end of a text that is the terminator; a name it
// does not know it parses again as XML, without its ';', so that any
// reference inside is cut off; and a number past the last Unicode character
// becomes bytes that are not UTF-8. It marks most of these as errors, and a
// file of ours holds none of them (the writer uses the five named ones and
// decimal numbers for control characters), so any reference but those five
// and whole numbers of real characters is refused before it parses.
bool referencesReadable (std::string_view text)
{
    const auto startsWith = [] (std::string_view rest, std::string_view name)
    {
        if (rest.size() < name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (rest[i])) != name[i])
                return false;
        return true;
    };
    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
    {
        const auto rest = text.substr (at + 1);
        if (startsWith (rest, "amp;") || startsWith (rest, "quot;") || startsWith (rest, "apos;")
            || startsWith (rest, "lt;") || startsWith (rest, "gt;"))
            continue;
        if (rest.empty() || rest[0] != '#')
            return false;
        const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
        const auto digits = rest.substr (hex ? 2 : 1);
        std::size_t n = 0;
        long code = 0;
        for (; n < digits.size() && n < 8; ++n)
        {
            const auto value = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (digits[n]));
            if (value < 0 || (! hex && value > 9))
                break;
            code = code * (hex ? 16 : 10) + value;
        }
        if (n == 0 || n >= digits.size() || digits[n] != ';' || code < 1 || code > 0x10ffff)
            return false;
    }
    return true;
}

std::size_t hashOf (const juce::MemoryBlock& data)
{
    return std::hash<std::string_view>() ({ static_cast<const char*> (data.getData()), data.getSize() });
}

bool parsable (const char* text, std::size_t size)
{
    const std::string_view view (text, size);
    return instructionOnlyAtStart (text, size) && fewEntitiesAndAttributes (view) && referencesReadable (view)
           && nestingWithin (text, size);
}

// A value that is XML, as the framework will parse it again.
bool parsableValue (const juce::String& value)
{
    const auto* utf8 = value.toRawUTF8();
    const auto size = std::strlen (utf8);
    const std::string_view view (utf8, size);
    return view.find ("<?") == std::string_view::npos && fewEntitiesAndAttributes (view) && referencesReadable (view)
           && nestingWithin (utf8, size);
}

// The framework writes an element on a single line (how a value that is XML
// is read back from the file) with a null line break after any text that
// precedes an element with children of its own, and crashes on it. No value
// of ours mixes text and elements; one that does is refused.
bool mixesTextAndElements (const juce::XmlElement& element)
{
    bool text = false, elements = false;
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        (child->isTextElement() ? text : elements) = true;
        if (! child->isTextElement() && mixesTextAndElements (*child)) // depth bounded by the nesting scan
            return true;
    }
    return text && elements;
}

std::unique_ptr<juce::XmlElement> parseBounded (const juce::String& text)
{
    if (! parsableValue (text))
        return {};
    juce::XmlDocument document (text);
    auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty() || mixesTextAndElements (*xml))
        return {};
    return xml;
}
} // namespace

bool storedStateIsSafe (const juce::String& text)
{
    if (! quorvel::base64SizeWithin (text, static_cast<std::size_t> (quorvel::state::sizeLimit)))
        return false;

    juce::MemoryBlock data;
    if (! data.fromBase64Encoding (text))
        return false;
    if (data.getSize() < 8)
        return true; // nothing the processor would read as a state
    const auto* bytes = static_cast<const char*> (data.getData());
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return true; // not XML: the processor refuses it as it refuses any foreign block
    const auto stored = static_cast<std::size_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    return parsable (bytes + 8, juce::jmin (stored, data.getSize() - 8));
}

juce::File SettingsFile::defaultFile (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    return options.getDefaultFile();
}

SettingsFile::SettingsFile (const juce::File& file) : path (file)
{
    load();
}

SettingsFile::~SettingsFile()
{
    cancelPendingUpdate();
}

void SettingsFile::load()
{
    const juce::ScopedValueSetter<bool> quiet (loading, true);
    removeStaleTemporaries (path);
    const auto contents = readContents (path, sizeLimit);
    if (! contents.exists)
        return; // a first run
    if (contents.problem.isNotEmpty())
    {
        // Nothing could be read, so no copy can be made: leave it alone.
        loadProblem = contents.problem;
        writable = false;
        return;
    }
    if (contents.data.isEmpty())
        return; // holds nothing to lose

    if (! parseSettings (contents.data.getData(), contents.data.getSize(), getAllProperties()))
    {
        getAllProperties().clear();
        loadProblem = "it was cut short or is damaged";
        copy = keepUnreadable (contents.data);
        writable = copy != juce::File();
        return;
    }
    stored = getAllProperties();

    // The stored sound is decoded by the framework at start, before anything
    // could check it: a damaged one is dropped here, the rest kept. Both are
    // this instance's changes, written with its first write.
    const auto state = getValue ("filterState");
    if (state.isNotEmpty() && ! storedStateIsSafe (state))
    {
        // Kept aside in the file too, under a key nothing decodes.
        getAllProperties().set ("refusedFilterState", state);
        getAllProperties().remove ("filterState");
        loadProblem = "the sound stored in it is damaged";
        stateDropped = true;
        copy = keepUnreadable (contents.data);
        writable = copy != juce::File();
    }
}

bool parseSettings (const void* data, std::size_t size, juce::StringPairArray& values)
{
    // The parser reads up to the first zero byte and no further, so that is
    // where the text ends for every check too (the UTF-8 check stops there
    // by itself): nothing past it reaches the parser unchecked.
    const auto* bytes = static_cast<const char*> (data);
    size = ::strnlen (bytes, size);
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max())
        || ! juce::CharPointer_UTF8::isValidString (bytes, static_cast<int> (size)) || ! shortestUtf8 ({ bytes, size })
        || ! parsable (bytes, size))
        return false;

    juce::XmlDocument document (juce::String::fromUTF8 (bytes, static_cast<int> (size)));
    const auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty() || ! xml->hasTagName (fileTag))
        return false;

    // Each value is looked up among those before it: a file of ours holds a
    // dozen, and a hundred thousand would take minutes.
    if (xml->getNumChildElements() > maximumValues)
        return false;
    for (auto* e : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        const auto* element = e->getFirstChildElement();
        if (element != nullptr && mixesTextAndElements (*element))
            return false;
        const auto value = element != nullptr
                               ? element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : e->getStringAttribute (valueAttribute);
        // A value that is XML (the audio setup) is parsed again by whoever
        // reads it, and an attribute can hold XML nested to any depth.
        if (value.trimStart().startsWithChar ('<') && ! parsableValue (value))
            return false;
        values.set (name, value);
    }
    return true;
}

// A copy of the unreadable bytes beside the settings file, under a name of
// its own (File() when none could be made: then the file is not written over).
juce::File SettingsFile::keepUnreadable (const juce::MemoryBlock& data)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto base = path.getFileName() + ".unreadable-" + stamp;
    auto candidate = path.getSiblingFile (base);
    for (int n = 2; candidate.exists() || candidate.isSymbolicLink(); ++n)
        candidate = path.getSiblingFile (base + "-" + juce::String (n));

    if (replaceContents (candidate, data.getData(), data.getSize()).isNotEmpty())
        return {};
    kept = true;
    keptHash = hashOf (data);
    return candidate;
}

// The settings as the file holds them now, another instance's values
// included, with this instance's changes laid over them. A file gone (or
// emptied) meanwhile gets all of this instance's values, as a first run
// writes them, and so does one that no longer parses, once it is kept beside
// itself (once: it is still the file kept at the start until its bytes
// change); one that cannot be read is not written over. Empty, or why the
// file cannot be written.
juce::String SettingsFile::mergeWithFile (juce::StringPairArray& merged)
{
    const auto& own = getAllProperties();
    const auto contents = readContents (path, sizeLimit);
    if (contents.problem.isNotEmpty())
        return "cannot write \"" + path.getFullPathName() + "\": it cannot be read again (" + contents.problem + ")";
    if (! contents.exists || contents.data.isEmpty())
    {
        merged = own;
        return {};
    }
    if (! parseSettings (contents.data.getData(), contents.data.getSize(), merged))
    {
        if ((! kept || hashOf (contents.data) != keptHash) && keepUnreadable (contents.data) == juce::File())
            return "cannot write \"" + path.getFullPathName()
                   + "\": it can no longer be read, and no copy of it could be kept beside it";
        merged = own;
        return {};
    }

    for (int i = 0; i < own.size(); ++i)
    {
        const auto& key = own.getAllKeys()[i];
        const auto& value = own.getAllValues()[i];
        if (! stored.containsKey (key) || stored[key] != value)
            merged.set (key, value);
    }
    for (const auto& key : stored.getAllKeys())
        if (! own.containsKey (key))
            merged.remove (juce::StringRef (key));
    return {};
}

juce::String settingsText (const juce::StringPairArray& all)
{
    juce::XmlElement document (fileTag);
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = document.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, all.getAllKeys()[i]);
        const auto& value = all.getAllValues()[i];
        // A value that is XML (the audio setup) is kept as an element.
        auto element = value.trimStart().startsWithChar ('<') ? parseBounded (value) : nullptr;
        if (element != nullptr)
            e->addChildElement (element.release());
        else
            e->setAttribute (valueAttribute, value);
    }
    return document.toString();
}

bool SettingsFile::saveIfNeeded()
{
    if (! dirty)
        return true;
    if (! writable)
        return false;
    if (getAllProperties() == stored)
    {
        // Changed and changed back: nothing of this instance's to write.
        dirty = false;
        return true;
    }

    // Another instance's write in the moment between this read and this
    // rename would be lost: writes follow a guitarist's changes, and two in
    // the same millisecond are not guarded against.
    juce::StringPairArray merged (false);
    auto failed = mergeWithFile (merged);
    if (failed.isEmpty())
    {
        const auto text = settingsText (merged);
        const auto* utf8 = text.toRawUTF8();
        // A first run makes the folder (~/.config) when it is missing.
        const auto folder = followLinks (path).getParentDirectory();
        const auto made = folder.isDirectory() ? juce::Result::ok() : folder.createDirectory();
        failed = made.failed() || ! folder.isDirectory()
                     ? "cannot write \"" + path.getFullPathName() + "\": its folder \"" + folder.getFullPathName()
                           + "\" cannot be made"
                     : replaceContents (path, utf8, std::strlen (utf8));
    }
    if (failed.isEmpty())
    {
        stored = getAllProperties();
        dirty = false;
        saveProblem.clear();
        reported = false;
        return true;
    }
    saveProblem = failed.fromFirstOccurrenceOf ("\": ", false, false);
    if (! reported)
    {
        reported = true;
        if (onWriteFailed)
            onWriteFailed();
    }
    return false;
}

void SettingsFile::propertyChanged()
{
    if (loading)
        return;
    dirty = true;
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        triggerAsyncUpdate();
}

void SettingsFile::handleAsyncUpdate()
{
    saveIfNeeded();
}

} // namespace quorvel::standalone
