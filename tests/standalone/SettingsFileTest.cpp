// The standalone's settings file: whatever it cannot read is kept beside it
// before anything is written over it, a damaged stored sound is dropped
// before the framework would decode it, writes go through symlinks and
// replace atomically, and a failed write is reported once and leaves the old
// file as it was.
#include "PluginProcessor.h"
#include "SafeFile.h"
#include "SettingsFile.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace quorvel::standalone;

// A scratch directory that lives as long as one test or one loop pass. It is declared before the
// settings objects that use it, so C++ destroys those first and the folder is deleted last.
class Folder
{
public:
    // `dir` has its path from its member initialiser by the time this body runs, so only the
    // directory itself is left to make.
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    // The name may be a relative path: "config/The Quorvel.settings" gives a file one level down,
    // and the "config" folder is not created by asking for it.
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    const juce::File& file() const { return dir; }

    // The names in the folder, hidden ones included.
    juce::StringArray names() const
    {
        // Two passes build the list: the first skips hidden entries, the second asks for names
        // starting with a dot, and a name found by both is added once. Sorting makes lists
        // comparable whatever order the directory yields. Entries of subfolders are not included.
        juce::StringArray found;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            found.add (f.getFileName());
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            found.addIfNotAlreadyThere (f.getFileName());
        found.sort (false);
        return found;
    }

private:
    juce::File dir = quorvel::test::makeScratchFolder ("quorvel-settings");
};

// The result of the load is not checked: a file that cannot be read gives an empty block, so
// comparing it with non-empty expected contents fails the test.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

// Gives a real saved state in the framework's text form, which is the byte count in decimal, a
// dot, then the encoded bytes. The damaged states further down break one part of that form at a
// time.
juce::String processorState()
{
    QuorvelProcessor processor;
    processor.set (QuorvelProcessor::decay, 333.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

// A settings file as the framework's own properties file writes it.
juce::String frameworkFile (const juce::String& state)
{
    // `state` is pasted in without escaping, so it must hold no quotes, ampersands or angle
    // brackets; the encoded states used here have none. The values cover both shapes a reader has
    // to handle: text in a `val` attribute and, for audioSetup, a child element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
           "  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n"
           "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>\n  </VALUE>\n"
           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n"
           "  <VALUE name=\"windowX\" val=\"120\"/>\n</PROPERTIES>\n";
}

juce::String repeated (const char* piece, int times)
{
    juce::String s;
    // Reserving the whole length up front avoids regrowing the string while appending; 40,000
    // times "<a>" is 120,000 bytes.
    s.preallocateBytes (static_cast<std::size_t> (times) * std::strlen (piece));
    for (int i = 0; i < times; ++i)
        s << piece;
    return s;
}

// The binary state block of the framework around an XML text, as base64.
juce::String binaryState (const juce::String& xml)
{
    // The layout is a fixed leading word, the text's length in UTF-8 bytes, the text, then a zero
    // byte that the length does not count. For "<THE_QUORVEL><?x?></THE_QUORVEL>" the length is 32
    // and the block 4 + 4 + 32 + 1 = 41 bytes, so the result starts with "41.".
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8()));
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock().toBase64Encoding();
}

// Finds the copy by wildcard because the end of its name is not known here. With no copy it
// returns an empty File, for which both exists() and existsAsFile() are false, so callers can test
// for presence and absence alike.
juce::File copyIn (const Folder& folder, const juce::File& settings)
{
    for (const auto& f : folder.file().findChildFiles (juce::File::findFiles, false,
                                                        settings.getFileName() + ".unreadable-*"))
        return f;
    return {};
}

TEST (SettingsFile, ReadsWhatTheFrameworkWroteAndWritesWhatItReads)
{
    Folder folder;
    const auto path = folder / "The Quorvel.settings";
    const auto state = processorState();
    ASSERT_TRUE (path.replaceWithText (frameworkFile (state)));

    // The constructor does the reading, so the file has to be on disk before this line.
    SettingsFile settings (path);
    EXPECT_TRUE (settings.readProblem().isEmpty());
    EXPECT_EQ (settings.getValue ("filterState"), state);
    EXPECT_EQ (settings.getValue ("shouldMuteInput"), "0");
    EXPECT_TRUE (settings.getXmlValue ("audioSetup") != nullptr);
    // Loading must not count as a change, or merely starting the program would rewrite the file.
    EXPECT_FALSE (settings.needsSaving());

    settings.setValue ("windowX", 240);
    ASSERT_TRUE (settings.saveIfNeeded());
    EXPECT_FALSE (settings.needsSaving());

    // The framework's own reader sees every value.
    juce::PropertiesFile::Options options;
    juce::PropertiesFile framework (path, options);
    EXPECT_EQ (framework.getValue ("filterState"), state);
    EXPECT_EQ (framework.getValue ("windowX"), "240");
    ASSERT_TRUE (framework.getXmlValue ("audioSetup") != nullptr);
    EXPECT_EQ (framework.getXmlValue ("audioSetup")->getStringAttribute ("deviceType"), "JACK");
    // Comparing the complete listing, hidden names included, also catches a leftover whose name
    // the test does not know.
    EXPECT_EQ (folder.names(), juce::StringArray ("The Quorvel.settings")) << "a temporary file was left";
}

// A kill between writing the temporary file and renaming it leaves that file;
// the next start removes it, and only it: another running instance's stays.
TEST (SettingsFile, TemporariesOfDeadProcessesAreRemoved)
{
    Folder folder;
    const auto path = folder / "The Quorvel.settings";
    ASSERT_TRUE (path.replaceWithText (frameworkFile (processorState())));
    // The number after "tmp-" is a process ID. Linux hands out none as high as 999999999, so this
    // owner cannot be running.
    const auto dead = folder / ".The Quorvel.settings.tmp-999999999-1-0";
    // The test's own process ID stands in for another live instance: it is certain to be running
    // during the check.
    const auto alive = folder / (".The Quorvel.settings.tmp-" + juce::String (::getpid()) + "-1-0").toRawUTF8();
    // The owner is dead here too, but the name belongs to a different settings file, so the
    // clean-up must match on the file name as well as the process.
    const auto other = folder / ".other.tmp-999999999-1-0";
    for (const auto& f : { dead, alive, other })
        ASSERT_TRUE (f.replaceWithText ("half"));
    // Nothing is saved in this test, so the removal has to happen during construction.
    SettingsFile settings (path);
    EXPECT_TRUE (settings.readProblem().isEmpty());
    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (alive.exists());
    EXPECT_TRUE (other.exists());
}

TEST (SettingsFile, NoFileIsAFirstRunAndMakesItsFolder)
{
    Folder folder;
    // Neither the file nor its "config" folder exists yet. Reading must treat that as normal, and
    // saving must create both.
    const auto path = folder / "config/The Quorvel.settings";
    SettingsFile settings (path);
    EXPECT_TRUE (settings.readProblem().isEmpty());
    settings.setValue ("shouldMuteInput", false);
    ASSERT_TRUE (settings.saveIfNeeded()) << settings.writeProblem();
    // A fresh object reads from disk, so this proves the value was written and not just
    // remembered; `false` is stored as the text "0".
    EXPECT_TRUE (SettingsFile (path).getValue ("shouldMuteInput") == "0");
}

TEST (SettingsFile, AnUnreadableFileIsKeptBesideItBeforeAnythingIsWritten)
{
    const auto good = frameworkFile (processorState());
    const auto bytes = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    // The result ends just before the closing tag, so every value is still complete and only the
    // end of the document is missing. A reader that salvages what it can would accept this.
    const auto withoutClosingTag = good.upToLastOccurrenceOf ("</PROPERTIES>", false, false);
    juce::MemoryBlock garbage;
    // The explicit length of 6 matters because the third byte is zero, where a string length would
    // stop at 2. The total is 18,000 bytes.
    for (int i = 0; i < 3000; ++i)
        garbage.append ("\x89\xff\x00\x13<\x01", 6);

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
    };
    // Several entries are well-formed XML, such as the nested one that is closed and the 100,000
    // values. They must be refused for depth, size or content the framework handles badly, so a
    // successful parse is not enough to accept a file.
    const Case cases[] = {
        { "only its closing tag cut off", bytes (withoutClosingTag) },
        { "cut in the middle", bytes (good.substring (0, good.length() / 2)) },
        { "garbage", garbage },
        { "nested 40,000 deep", bytes ("<PROPERTIES>" + repeated ("<a>", 40000)) },
        { "nested 40,000 deep and closed", bytes ("<PROPERTIES>" + repeated ("<a>", 40000) + repeated ("</a>", 40000) + "</PROPERTIES>") },
        { "an audio setup nested 40,000 deep inside its attribute",
          bytes ("<PROPERTIES><VALUE name=\"audioSetup\" val=\"" + repeated ("&lt;a&gt;", 40000) + "\"/></PROPERTIES>") },
        { "an instruction inside an element", bytes ("<PROPERTIES><VALUE name=\"a\" val=\"1\"/><?x y?></PROPERTIES>") },
        { "an instruction after a broken tag, where the nesting scan reads it as quoted",
          bytes ("<?xml version=\"1.0\"?>\n<PROPERTIES>\n EU< ALV =ame=\"a\" val=\"0\"/=\"g<?xml version=\"1.0\"?>I2\" val=\"1\"/>\n</PROPERTIES>\n") },
        { "an audio setup holding an instruction", bytes ("<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;a&gt;x&lt;?y?&gt;z&lt;/a&gt;\"/></PROPERTIES>") },
        { "a value mixing text and elements, which the framework cannot write on one line",
          bytes ("<PROPERTIES><VALUE name=\"audioSetup\"><a>t<b><c/></b></a></VALUE></PROPERTIES>") },
        { "an attribute of 100,000 entities, which the framework reads in quadratic time",
          bytes ("<PROPERTIES><VALUE name=\"lastStateFile\" val=\"" + repeated ("&amp;", 100000) + "\"/></PROPERTIES>") },
        { "100,000 distinct attribute names, which the framework pools in quadratic time",
          [] { juce::String s ("<PROPERTIES><VALUE name=\"a\"><b");
               // The names run from q0 to q99999. They have to differ, since repeating one name
               // would not fill the framework's pool of names.
               for (int i = 0; i < 100000; ++i) s << " q" << i << "=\"1\"";
               s << "/></VALUE></PROPERTIES>";
               return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); }() },
        { "100,000 values", bytes ("<PROPERTIES>" + repeated ("<VALUE name=\"k\" val=\"\"/>", 100000) + "</PROPERTIES>") },
        { "another root", bytes ("<?xml version=\"1.0\"?><SETTINGS><VALUE name=\"a\" val=\"1\"/></SETTINGS>") },
        { "invalid UTF-8", bytes (good.replace ("windowX", "window\xC3")) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder for each case keeps copyIn from finding the copy an earlier case left.
        Folder folder;
        const auto path = folder / "The Quorvel.settings";
        // Written as raw data, so the bytes on disk are exactly those compared below, zero bytes
        // included.
        ASSERT_TRUE (path.replaceWithData (c.contents.getData(), c.contents.getSize()));

        SettingsFile settings (path);
        EXPECT_FALSE (settings.readProblem().isEmpty());
        // This and the next check separate the outcome from the two others: a path that could not
        // be read at all, and a file in which only the sound was refused.
        EXPECT_FALSE (settings.leftAlone());
        EXPECT_FALSE (settings.onlyStateDropped());
        EXPECT_TRUE (settings.getValue ("filterState").isEmpty());
        const auto kept = copyIn (folder, path);
        ASSERT_TRUE (kept.existsAsFile());
        EXPECT_EQ (settings.keptCopy(), kept);
        EXPECT_TRUE (bytesOf (kept) == c.contents) << "the copy is not the file as it was";
        EXPECT_TRUE (bytesOf (path) == c.contents) << "the file was changed before anything was saved";

        // Writing the defaults now costs the guitarist nothing.
        settings.setValue ("shouldMuteInput", true);
        // Saving is allowed here because the original already exists as a copy.
        ASSERT_TRUE (settings.saveIfNeeded());
        EXPECT_TRUE (SettingsFile (path).readProblem().isEmpty());
        // Checked again after a save and a second load, neither of which may touch the copy.
        EXPECT_TRUE (bytesOf (kept) == c.contents);
    }
}

TEST (SettingsFile, ADamagedStoredSoundIsDroppedAndTheRestKept)
{
    const auto deepState = "<THE_QUORVEL>" + repeated ("<a>", 40000);
    struct Case
    {
        const char* name;
        juce::String state;
        bool safe;
    };
    // The numeric cases aim at 32-bit conversion: read into a signed int, 4294967295 wraps to -1
    // and 2147483648 to the lowest negative value. The accepted cases at the end show that the
    // check asks whether decoding is harmless, not whether the block holds a sound: a foreign
    // block and an empty one both pass.
    const Case cases[] = {
        { "a size of -1", "-1.ABCD", false },
        { "a size of 2^32 - 1", "4294967295.ABCD", false },
        { "a size of 2^31", "2147483648.ABCD", false },
        { "a size larger than any state", "1048577.ABCD", false },
        { "no size", ".ABCD", false },
        { "a size with a sign", "+12.ABCD", false },
        { "no dot", "ABCD", false },
        { "a state nested 40,000 deep", binaryState (deepState), false },
        { "a state with an instruction inside", binaryState ("<THE_QUORVEL><?x?></THE_QUORVEL>"), false },
        { "a state of 10,000 attributes", [] { juce::String s ("<THE_QUORVEL");
                                                for (int i = 0; i < 10000; ++i) s << " a" << i << "=\"1\"";
                                                return binaryState (s + "/>"); }(), false },
        { "a state of 100,000 entities", binaryState ("<THE_QUORVEL a=\"" + repeated ("&amp;", 100000) + "\"/>"), false },
        { "a state with an instruction after text", binaryState ("<THE_QUORVEL>t<?x?>u</THE_QUORVEL>"), false },
        { "the processor's own state", processorState(), true },
        { "a foreign block", juce::MemoryBlock ("abcdefghijkl", 12).toBase64Encoding(), true },
        { "an empty block", "0.", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The check is tried directly first and then through a whole settings file, so a failure
        // shows whether the rule or its use in loading is wrong.
        EXPECT_EQ (storedStateIsSafe (c.state), c.safe);

        Folder folder;
        const auto path = folder / "The Quorvel.settings";
        ASSERT_TRUE (path.replaceWithText (frameworkFile (c.state)));
        // Taken before the constructor runs, since the copy must match the file as it was before
        // loading.
        const auto before = bytesOf (path);
        SettingsFile settings (path);
        EXPECT_EQ (settings.getValue ("shouldMuteInput"), "0") << "the other settings were not kept";
        EXPECT_EQ (settings.getValue ("windowX"), "120");
        if (c.safe)
        {
            EXPECT_TRUE (settings.readProblem().isEmpty());
            EXPECT_EQ (settings.getValue ("filterState"), c.state);
            // An accepted sound needs no copy, so ordinary starts do not litter the folder.
            EXPECT_FALSE (copyIn (folder, path).exists());
        }
        else
        {
            EXPECT_FALSE (settings.readProblem().isEmpty());
            EXPECT_TRUE (settings.onlyStateDropped());
            // The key itself must be gone, because the framework decodes whatever it finds under
            // it. The refused text moves to a key of its own instead.
            EXPECT_FALSE (settings.containsKey ("filterState"));
            EXPECT_EQ (settings.getValue ("refusedFilterState"), c.state) << "the damaged sound was not kept aside";
            EXPECT_TRUE (bytesOf (copyIn (folder, path)) == before) << "the copy is not the file as it was";
        }
    }
}

TEST (SettingsFile, WritesThroughSymlinks)
{
    struct Case
    {
        const char* name;
        const char* link;     // the settings path
        // "@" is replaced by the scratch folder's full path, which is not known when the table is
        // built. A link without it is relative and resolves from the link's own folder:
        // "../dotfiles/quorvel.settings" seen from "config" is "dotfiles/quorvel.settings".
        const char* target;   // what the link says
        const char* finalFile;
    };
    const Case cases[] = {
        { "an absolute link", "config/The Quorvel.settings", "@/dotfiles/quorvel.settings", "dotfiles/quorvel.settings" },
        { "a relative link", "config/The Quorvel.settings", "../dotfiles/quorvel.settings", "dotfiles/quorvel.settings" },
        { "two links", "config/The Quorvel.settings", "../dotfiles/link", "dotfiles/quorvel.settings" },
        { "a dangling link", "config/The Quorvel.settings", "../dotfiles/new.settings", "dotfiles/new.settings" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        (folder / "config").createDirectory();
        (folder / "dotfiles").createDirectory();
        const auto link = folder / c.link;
        const auto target = juce::String (c.target).replace ("@", folder.file().getFullPathName());
        // Made for every case, but only "two links" goes through it: the settings path leads to
        // "dotfiles/link", which leads to "quorvel.settings" beside it.
        ASSERT_EQ (::symlink ("quorvel.settings", (folder / "dotfiles/link").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        const auto finalFile = folder / c.finalFile;
        // The dangling case leaves its target missing, so loading must take it as a first run and
        // saving must create the file at the far end of the link.
        if (juce::String (c.finalFile) != "dotfiles/new.settings")
        {
            ASSERT_TRUE (finalFile.replaceWithText (frameworkFile (processorState())));
            // A replacing write creates a new file, which would get default permissions unless the
            // old ones are carried over. 0640 differs from the usual 0644, so a loss shows.
            ASSERT_EQ (::chmod (finalFile.getFullPathName().toRawUTF8(), 0640), 0);
        }

        SettingsFile settings (link);
        EXPECT_TRUE (settings.readProblem().isEmpty());
        settings.setValue ("windowX", 77);
        ASSERT_TRUE (settings.saveIfNeeded()) << settings.writeProblem();

        EXPECT_TRUE (link.isSymbolicLink()) << "the link was replaced by a file";
        EXPECT_EQ (followLinks (link), finalFile);
        EXPECT_EQ (SettingsFile (finalFile).getValue ("windowX"), "77");
        // The word `struct` is needed because `stat` is also the name of the function called next.
        struct stat st {};
        ASSERT_EQ (::stat (finalFile.getFullPathName().toRawUTF8(), &st), 0);
        // The mask removes the file type: a regular file's 0100640 becomes 0640. The dangling case
        // had no earlier file whose permissions could be kept.
        if (juce::String (c.finalFile) != "dotfiles/new.settings")
            EXPECT_EQ (st.st_mode & 07777, 0640u) << "the file's permission bits were not kept";
    }
}

TEST (SettingsFile, AFileThatCannotBeReadIsLeftAlone)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };
    // Each entry is there but has no contents to copy aside. Opening a FIFO for reading normally
    // blocks until a writer appears, and a link to itself cannot be resolved.
    const Case cases[] = {
        { "a folder", [] (const juce::File& f) { f.createDirectory(); } },
        { "a FIFO", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); } },
        { "a link to itself", [] (const juce::File& f) { ::symlink (f.getFileName().toRawUTF8(), f.getFullPathName().toRawUTF8()); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        const auto path = folder / "The Quorvel.settings";
        c.make (path);
        const auto before = folder.names();

        SettingsFile settings (path); // a FIFO is not waited on
        EXPECT_FALSE (settings.readProblem().isEmpty());
        EXPECT_TRUE (settings.leftAlone());
        settings.setValue ("windowX", 1);
        // With no copy to fall back on, saving must refuse, even though a value has changed.
        EXPECT_FALSE (settings.saveIfNeeded());
        EXPECT_EQ (folder.names(), before) << "something was written over the file or beside it";
    }
}

// A write that fails (here the file-size limit, as a full disk fails it)
// leaves the old file and no temporary one, says so once per run of
// failures, and the next write tries again.
TEST (SettingsFile, AFailedWriteKeepsTheOldFileAndIsReportedOnce)
{
    Folder folder;
    const auto path = folder / "The Quorvel.settings";
    ASSERT_TRUE (path.replaceWithText (frameworkFile (processorState())));
    const auto old = bytesOf (path);

    SettingsFile settings (path);
    int reports = 0;
    settings.onWriteFailed = [&] { ++reports; };

    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error that the code can handle.
    const auto previous = std::signal (SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The settings
    // come to more than 200 bytes even without the stored sound, so no write can finish.
    small.rlim_cur = 200;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    // Results are collected now and checked after the limit is restored: a failed ASSERT would
    // return from the test with the limit still in force.
    bool results[3] {};
    for (int i = 0; i < 3; ++i)
    {
        // The values 500, 501 and 502 differ, so every pass has something new to save.
        settings.setValue ("windowX", i + 500);
        results[i] = settings.saveIfNeeded();
    }
    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previous);

    for (const auto r : results)
        EXPECT_FALSE (r);
    // Three failures in a row count as one run, hence one report.
    EXPECT_EQ (reports, 1);
    EXPECT_TRUE (settings.writeProblem().contains ("file-size limit")) << settings.writeProblem();
    EXPECT_TRUE (bytesOf (path) == old) << "the old file was changed";
    EXPECT_EQ (folder.names(), juce::StringArray ("The Quorvel.settings")) << "a temporary file was left";

    // No value is set before this call: the failed saves must have left the change pending, and
    // the newest value, 502, is what reaches the disk.
    ASSERT_TRUE (settings.saveIfNeeded());
    EXPECT_TRUE (settings.writeProblem().isEmpty());
    EXPECT_EQ (SettingsFile (path).getValue ("windowX"), "502");

    // A folder that cannot be made: a file stands where it should be.
    const auto blocked = folder / "blocked";
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    // The parent of this path is a regular file, so creating the folder fails whatever the user's
    // rights are, and the save fails before there is anything to replace.
    SettingsFile nowhere (blocked.getChildFile ("The Quorvel.settings"));
    nowhere.onWriteFailed = [&] { ++reports; };
    nowhere.setValue ("windowX", 1);
    EXPECT_FALSE (nowhere.saveIfNeeded());
    EXPECT_FALSE (nowhere.writeProblem().isEmpty());
    // The counter is shared with the first object, so one report from this one takes it from 1 to
    // 2.
    EXPECT_EQ (reports, 2);
}

} // namespace
