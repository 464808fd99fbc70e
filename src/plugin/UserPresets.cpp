#include "UserPresets.h"
#include "PresetTable.h"
#include "SavedState.h"
#include "workarounds/ShortestUtf8.h"

#include "FileCheck.h"
#include "OutputFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::presets
{

juce::File folder()
{
    // The standard asks to ignore a relative XDG_DATA_HOME.
    if (const auto* data = std::getenv ("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return juce::File (juce::String::fromUTF8 (data)).getChildFile ("quorvel").getChildFile ("presets");
    // Reached when the variable is unset, empty or relative.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".local/share/quorvel/presets");
}

juce::String cleanName (const juce::String& typed)
{
    juce::String kept;
    // A space still owed to the result. White space only sets this flag, and the next visible
    // character pays it, so a run gives one space and the ends give none: "  Funk \t Lead "
    // becomes "Funk Lead". Other control characters vanish without leaving a space.
    bool space = false;
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 || c == 0xfeff)
        {
            space = space || c == '\t' || c == '\n' || c == '\r';
            continue; // nothing a box can show
        }
        if (juce::CharacterFunctions::isWhitespace (c))
        {
            space = true;
            continue;
        }
        if (space && kept.isNotEmpty())
            kept += ' ';
        space = false;
        kept += juce::String::charToString (c);
    }
    // The cut can fall right after a space, so the end is trimmed once more. Cleaning a cleaned
    // name thus changes nothing, which decodeName relies on.
    return kept.substring (0, nameLimit).trimEnd();
}

juce::String nameProblem (const juce::String& name)
{
    if (name.isEmpty())
        return "a preset needs a name";
    // Both spellings of a factory preset are barred, the table's and the one presetTitle makes.
    // The comparison ignores case but not spaces, so the name must have been through cleanName
    // first.
    for (int i = 0; i < presetCount; ++i)
        if (name.equalsIgnoreCase (presetTable[i].name) || name.equalsIgnoreCase (juce::String (presetTitle (i))))
            return "\"" + name + "\" is the name of a factory preset";
    return {};
}

juce::String fileNameFor (const juce::String& name)
{
    juce::String safe;
    // Different names may end up alike here: "A/B" and "A:B" both give "A_B". freshFile tells such
    // files apart later.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool unsafe = c < 0x20 || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c);
        safe += unsafe ? juce::String ("_") : juce::String::charToString (c);
    }
    // No hidden file, no "." or "..", nothing a file manager trims away.
    while (safe.startsWithChar ('.'))
        safe = "_" + safe.substring (1);
    // This runs after the leading dots are replaced: ".." has become "_." by now and ends as "_".
    safe = safe.trimCharactersAtEnd (" .");
    if (safe.isEmpty())
        safe = "preset";
    // At most fileNameLimit bytes, cut between characters.
    while (safe.getNumBytesAsUTF8() > static_cast<size_t> (fileNameLimit))
        safe = safe.dropLastCharacters (1);
    // Shortening may have left a space or a dot at the end, so both are trimmed again.
    return safe.trimCharactersAtEnd (" .");
}

namespace
{
// The bytes that stand for themselves in an encoded name. The percent sign is left out because it
// starts an escape, and the XML characters because writing them could produce an entity, which the
// state's reader refuses.
bool plainInName (juce::uint8 c)
{
    return c >= 0x20 && c <= 0x7e && c != '%' && c != '"' && c != '&' && c != '<' && c != '>' && c != '\'';
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

juce::String encodeName (const juce::String& name)
{
    juce::String out;
    const auto* text = name.toRawUTF8();
    for (std::size_t i = 0; text[i] != 0; ++i)
    {
        // Unsigned, so that a byte such as 0xC3 stays 195 and gives two hex digits; as a negative
        // char it would give more. "Café 5%" becomes "Caf%C3%A9 5%25".
        const auto c = static_cast<juce::uint8> (text[i]);
        if (plainInName (c))
            out += static_cast<char> (c);
        else
            out += "%" + juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

juce::String decodeName (const juce::String& encoded)
{
    const auto text = encoded.toStdString();
    if (text.size() > static_cast<std::size_t> (nameLimit) * 12)
        return {};
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<juce::uint8> (text[i]);
        if (c == '%')
        {
            if (i + 2 >= text.size())
                return {};
            const auto high = hexValue (text[i + 1]);
            const auto low = hexValue (text[i + 2]);
            if (high < 0 || low < 0)
                return {};
            bytes += static_cast<char> (high * 16 + low);
            i += 2;
        }
        else if (plainInName (c))
            bytes += static_cast<char> (c);
        else
            return {};
    }
    // A control byte (a NUL would end the name early, as the framework
    // reads it) or an overlong form would show a name the file does not hold.
    if (std::any_of (bytes.begin(), bytes.end(), [] (char c) { return static_cast<juce::uint8> (c) < 0x20; })
        || ! juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())) || ! shortestUtf8 (bytes))
        return {};
    const auto name = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
    return cleanName (name) == name ? name : juce::String();
}

juce::String read (const juce::File& file, Preset& preset)
{
    juce::MemoryBlock data;
    if (auto error = render::readRegularFile (file, state::sizeLimit, data); error.isNotEmpty())
        return error;
    juce::ValueTree tree;
    if (const auto result = state::read (data.getData(), static_cast<int> (data.getSize()), tree); result.failed())
        return "not a preset of The Quorvel: " + result.getErrorMessage();
    const auto name = decodeName (tree.getProperty (nameAttribute).toString());
    if (name.isEmpty())
        return "not a preset of The Quorvel: it holds no preset name";
    // The caller's preset is first touched here, after the last check, so a failure leaves it as
    // it was. The state's reader has made sure that each parameter is present once, so the loop
    // leaves no value at its default.
    preset.name = name;
    preset.file = file;
    for (const auto& child : tree)
        if (const auto p = findParameter (child.getProperty ("id").toString().toStdString()); p >= 0)
            preset.values[static_cast<std::size_t> (p)] = static_cast<float> (static_cast<double> (child.getProperty ("value")));
    return {};
}

Listing list (const juce::File& where)
{
    Listing listing;
    struct stat st {};
    if (::stat (where.getFullPathName().toRawUTF8(), &st) != 0)
    {
        if (errno != ENOENT) // no folder yet: simply no presets
            listing.problem = "cannot read the preset folder \"" + where.getFullPathName() + "\": " + juce::String (std::strerror (errno));
        return listing;
    }
    if (! S_ISDIR (st.st_mode))
    {
        listing.problem = "the preset folder \"" + where.getFullPathName() + "\" is not a folder";
        return listing;
    }
    // Listing needs read permission and reaching the files needs search permission. findChildFiles
    // returns no error, so without this test a locked folder would look like an empty one.
    if (::access (where.getFullPathName().toRawUTF8(), R_OK | X_OK) != 0)
    {
        listing.problem = "cannot read the preset folder \"" + where.getFullPathName() + "\": " + juce::String (std::strerror (errno));
        return listing;
    }

    // Sorted by file name first, so that of two files holding one name the
    // same one always wins.
    auto files = where.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false,
                                       juce::String ("*") + extension, juce::File::FollowSymlinks::no);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compare (b.getFileName()) < 0; });
    // A folder flooded with files must not hold up the box at every opening.
    if (files.size() > fileLimit)
    {
        // Here the problem is only a notice, and the listing goes on: of 1200 files, 1000 are read
        // and 200 dropped.
        listing.problem = "only the first " + juce::String (fileLimit) + " of the " + juce::String (files.size())
                          + " files in the preset folder were read";
        files.removeRange (fileLimit, files.size() - fileLimit);
    }
    for (const auto& file : files)
    {
        Preset preset;
        if (const auto error = read (file, preset); error.isNotEmpty())
            listing.skipped.push_back ({ file, error });
        else if (const auto* same = find (listing, preset.name))
            listing.skipped.push_back ({ file, "the preset \"" + same->name + "\" is already in " + same->file.getFileName() });
        else
            listing.presets.push_back (std::move (preset));
    }
    std::stable_sort (listing.presets.begin(), listing.presets.end(), [] (const Preset& a, const Preset& b)
                      { return a.name.compareIgnoreCase (b.name) < 0; });
    return listing;
}

const Preset* find (const Listing& listing, const juce::String& name)
{
    // The result points into the listing's own vector, so it holds only until presets are added,
    // moved or removed. list uses it before its next push_back.
    for (const auto& preset : listing.presets)
        if (preset.name.equalsIgnoreCase (name))
            return &preset;
    return nullptr;
}

juce::MemoryBlock named (const juce::MemoryBlock& data, const juce::String& name)
{
    juce::ValueTree tree;
    if (state::read (data.getData(), static_cast<int> (data.getSize()), tree).failed())
        return {};
    // This drops the old preset name. The reader has already taken the version off, so it must be
    // set again, or the result would count as format 1.
    tree.removeAllProperties (nullptr);
    tree.setProperty (state::versionAttribute, state::version, nullptr);
    tree.setProperty (nameAttribute, encodeName (name), nullptr);
    juce::MemoryBlock out;
    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

namespace
{
// Makes `folder` and the folders it lies in where needed. Another program
// making the same folder at the same moment (its own first save) is no
// failure: a folder that is there once ours could not be made will do.
juce::Result makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return juce::Result::ok();
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return juce::Result::fail ("no folder to make it in");
    if (const auto made = makeFolder (parent); made.failed())
        return made;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return juce::Result::ok();
    const auto code = errno;
    if (code == EEXIST && folder.isDirectory())
        return juce::Result::ok();
    return juce::Result::fail (std::strerror (code));
}
} // namespace

juce::String writableProblem (const juce::File& where)
{
    const auto result = makeFolder (where);
    if (result.failed())
        return "the preset folder \"" + where.getFullPathName() + "\" cannot be made: " + result.getErrorMessage();
    if (::access (where.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return "the preset folder \"" + where.getFullPathName() + "\" cannot be written: " + juce::String (std::strerror (errno));
    return {};
}

namespace
{
// The files in `where` named `fileName` in any case (a case-blind file
// system would take "Funk" for "FUNK").
std::vector<juce::File> filesNamed (const juce::File& where, const juce::String& fileName)
{
    std::vector<juce::File> found;
    for (const auto& f : where.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (f.getFileName().equalsIgnoreCase (fileName))
            found.push_back (f);
    return found;
}

// The file name of the n-th choice for a preset whose safe name is `base`:
// "base", "base (2)", "base (3)" and on.
juce::String candidate (const juce::String& base, int n)
{
    const auto suffix = n == 1 ? juce::String() : " (" + juce::String (n) + ")";
    auto stem = base;
    while (stem.getNumBytesAsUTF8() + suffix.getNumBytesAsUTF8() > static_cast<size_t> (fileNameLimit))
        stem = stem.dropLastCharacters (1);
    return stem + suffix + extension;
}

juce::String writeInto (render::OutputFile& file, const juce::File& target, render::OutputFile::Existing existing,
                        const juce::MemoryBlock& state)
{
    if (auto error = file.open (target, existing); error.isNotEmpty())
        return error;
    file.stream().write (state.getData(), state.getSize());
    return file.commit();
}
} // namespace

juce::String write (const juce::String& name, const juce::MemoryBlock& state, const juce::File* replacing,
                    juce::File& written, const juce::File& where)
{
    if (const auto problem = nameProblem (name); problem.isNotEmpty())
        return problem;
    if (state.isEmpty())
        return "the sound could not be saved";
    if (const auto problem = writableProblem (where); problem.isNotEmpty())
        return problem;

    if (replacing != nullptr)
    {
        render::OutputFile file;
        if (auto error = writeInto (file, *replacing, render::OutputFile::Existing::replace, state); error.isNotEmpty())
            return error;
        written = *replacing;
        return {};
    }

    // A new preset takes the first of its file names that no file has, and
    // takes it only if it is still free when the complete file is named:
    // another program may be saving into the folder at the same moment. A
    // name that has a file by then, in any case, is passed over; where that
    // file holds a preset of this very name, the name is taken, as it would
    // have been a moment later.
    const auto base = fileNameFor (name);
    const auto heldThere = [&name] (const juce::File& file)
    {
        Preset held;
        const auto same = read (file, held).isEmpty() && held.name.equalsIgnoreCase (name);
        return same ? "a preset named \"" + held.name + "\" exists already (" + file.getFullPathName() + ")" : juce::String();
    };
    for (int n = 1;; ++n)
    {
        const auto fileName = candidate (base, n);
        if (const auto others = filesNamed (where, fileName); ! others.empty())
        {
            for (const auto& other : others)
                if (const auto taken = heldThere (other); taken.isNotEmpty())
                    return taken;
            continue;
        }
        const auto target = where.getChildFile (fileName);
        render::OutputFile file;
        const auto error = writeInto (file, target, render::OutputFile::Existing::keep, state);
        if (error.isEmpty())
        {
            written = target;
            return {};
        }
        if (! file.nameTaken())
            return error;
        if (const auto taken = heldThere (target); taken.isNotEmpty()) // since the folder was read
            return taken;
    }
}

juce::String remove (const Preset& preset)
{
    // A file that is already gone counts as removed.
    if (::unlink (preset.file.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
        return "cannot delete \"" + preset.file.getFullPathName() + "\": " + juce::String (std::strerror (errno));
    return {};
}

} // namespace quorvel::presets
