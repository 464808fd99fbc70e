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

// Owns one scratch directory for the length of a test. Declare it before the SettingsFile objects
// that work in it, as the tests here do: locals are destroyed in reverse order, so the directory
// goes last. Pass it by reference, as copyIn does, since a copy would delete the directory when it
// went out of scope.
class Folder
{
public:
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
    // The name may hold a slash and so reach into a subfolder, as "config/The Quorvel.settings"
    // does. A juce::String has to be passed through toRawUTF8().
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    const juce::File& file() const { return dir; }

    // The names in the folder, hidden ones included.
    juce::StringArray names() const
    {
        // Gathers plain names first, then those starting with a dot. Temporary files of a write
        // start with a dot, so a listing without the second search would miss one left behind.
        juce::StringArray found;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            found.add (f.getFileName());
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            found.addIfNotAlreadyThere (f.getFileName());
        // Directory order is not fixed; sorting lets tests compare whole lists, such as one taken
        // before an action with one taken after it.
        found.sort (false);
        return found;
    }

private:
    juce::File dir = quorvel::test::makeScratchFolder ("quorvel-settings");
};

// A file that is missing or cannot be read gives an empty block, because the result of loading is
// not looked at. Comparing it with non-empty contents therefore fails the test, as it should.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

// Makes a genuine stored sound by letting a real processor serialise itself. Different decay
// values give different strings, which is how the tests with two instances tell whose sound ended
// up in the file.
juce::String processorState (float decay = 333.0f)
{
    QuorvelProcessor processor;
    processor.set (QuorvelProcessor::decay, decay);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

// A settings file as the framework's own properties file writes it.
juce::String frameworkFile (const juce::String& state)
{
    // Holds both shapes a value can take: a val attribute and, for audioSetup, a child element.
    // The state goes in unescaped, so it must not contain quotes, ampersands or angle brackets;
    // JUCE's base64 text has none. Tests rely on shouldMuteInput being 0 and windowX being 120.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
           "  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n"
           "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>\n  </VALUE>\n"
           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n"
           "  <VALUE name=\"windowX\" val=\"120\"/>\n</PROPERTIES>\n";
}

juce::String repeated (const char* piece, int times)
{
    juce::String s;
    // Reserves the whole length first, so that large counts do not keep reallocating: "<a>" 40,000
    // times is 120,000 bytes.
    s.preallocateBytes (static_cast<std::size_t> (times) * std::strlen (piece));
    for (int i = 0; i < times; ++i)
        s << piece;
    return s;
}

// The binary state block of the framework around an XML text, as base64.
juce::String binaryState (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length counts the UTF-8 bytes of the text without the zero byte written after it, so
    // "<a/>" is announced as 4 and followed by 5 bytes.
    out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8()));
    out << xml;
    out.writeByte (0);
    return out.getMemoryBlock().toBase64Encoding();
}

juce::File copyIn (const Folder& folder, const juce::File& settings)
{
    // Returns the first match, so it cannot show that there is just one copy; a test that needs
    // that counts names() instead. With no match the result is an empty File, for which
    // existsAsFile() is false.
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

    SettingsFile settings (path);
    EXPECT_TRUE (settings.readProblem().isEmpty());
    EXPECT_EQ (settings.getValue ("filterState"), state);
    EXPECT_EQ (settings.getValue ("shouldMuteInput"), "0");
    EXPECT_TRUE (settings.getXmlValue ("audioSetup") != nullptr);
    // Reading alone must not mark the settings as changed, or merely starting the application
    // would rewrite the file.
    EXPECT_FALSE (settings.needsSaving());

    settings.setValue ("windowX", 240);
    ASSERT_TRUE (settings.saveIfNeeded());
    EXPECT_FALSE (settings.needsSaving());

    // The framework's own reader sees every value.
    juce::PropertiesFile::Options options;
    // Nothing is set on this reader, so it has nothing to write back when it is destroyed and
    // leaves the file as SettingsFile wrote it.
    juce::PropertiesFile framework (path, options);
    EXPECT_EQ (framework.getValue ("filterState"), state);
    EXPECT_EQ (framework.getValue ("windowX"), "240");
    ASSERT_TRUE (framework.getXmlValue ("audioSetup") != nullptr);
    EXPECT_EQ (framework.getXmlValue ("audioSetup")->getStringAttribute ("deviceType"), "JACK");
    // Comparing the full list also rules out an ".unreadable-" copy, which a good file must not
    // cause.
    EXPECT_EQ (folder.names(), juce::StringArray ("The Quorvel.settings")) << "a temporary file was left";
}

// Two instances of the application on one settings file. The second sets a
// sound and quits; the first, which changed nothing but its window's place,
// quits after it as the application does (its own sound and audio setup
// handed to the settings again): the second's sound is what the next start
// finds.
TEST (SettingsFile, AnInstanceWritesOnlyWhatItChanged)
{
    Folder folder;
    const auto path = folder / "The Quorvel.settings";
    const auto original = processorState();
    ASSERT_TRUE (path.replaceWithText (frameworkFile (original)));

    // Both instances have to read the file before either writes. Otherwise the first would already
    // know the second's sound and there would be no conflict to settle.
    SettingsFile first (path), second (path);
    const auto otherSound = processorState (900.0f);
    second.setValue ("filterState", otherSound);
    second.setValue ("windowX", 300);
    ASSERT_TRUE (second.saveIfNeeded()) << second.writeProblem();

    // Setting a key to the value it already holds must not count as a change. If it did, this save
    // would put the original sound back over the one with a decay of 900.
    first.setValue ("filterState", first.getValue ("filterState"));
    first.setValue ("audioSetup", first.getXmlValue ("audioSetup").get());
    // The file has no windowY, so this is a real change and gives the first instance something to
    // write.
    first.setValue ("windowY", 55);
    ASSERT_TRUE (first.needsSaving());
    ASSERT_TRUE (first.saveIfNeeded()) << first.writeProblem();

    SettingsFile next (path);
    EXPECT_TRUE (next.getValue ("filterState") == otherSound) << "the unchanged sound was written over the other's";
    EXPECT_EQ (next.getValue ("windowX"), "300");
    EXPECT_EQ (next.getValue ("windowY"), "55");
    EXPECT_EQ (next.getValue ("shouldMuteInput"), "0");
    ASSERT_TRUE (next.getXmlValue ("audioSetup") != nullptr);
    EXPECT_EQ (next.getXmlValue ("audioSetup")->getStringAttribute ("deviceType"), "JACK");

    // What an instance wrote counts as read: the other's later change stays
    // when it writes again, and its own sound, changed now, is written.
    second.setValue ("windowX", 400);
    // The second instance's earlier write made 300 its known value for windowX, so 400 is a new
    // change. This save must also carry along the windowY of 55 that the first instance added in
    // the meantime.
    ASSERT_TRUE (second.saveIfNeeded());
    const auto ownSound = processorState (500.0f);
    first.setValue ("filterState", ownSound);
    // The first instance changed just its sound since its last write. Writing all the values it
    // holds would undo the 400, so the ones it did not touch must come from the file.
    ASSERT_TRUE (first.saveIfNeeded());
    SettingsFile last (path);
    EXPECT_TRUE (last.getValue ("filterState") == ownSound) << "the sound changed now was not written";
    EXPECT_EQ (last.getValue ("windowX"), "400");
    EXPECT_EQ (last.getValue ("windowY"), "55");
}

// One key through two instances: the second acts and writes, then the first
// acts and writes (with a change of its own elsewhere, so that it writes).
TEST (SettingsFile, AKeyKeepsWhatTheFileHoldsUnlessThisInstanceChangedIt)
{
    // One row is a three-way merge: what both instances read at the start, what each then did to
    // the key, and what the file must hold in the end.
    struct Case
    {
        const char* what;
        const char* original;                 // in the file at the start; nullptr: none
        std::vector<const char*> second, first; // values set in turn; "-" removes
        const char* expected;                 // nullptr: none
    };
    // A change is judged by the value an instance ends with against the one it read, not by the
    // calls made. In "changed and changed back" the first instance goes 1, 5, 1, which equals what
    // it read, so the other's 2 stays. Ending on 3 differs from 1 and wins over the 2.
    const Case cases[] = {
        { "changed by the other",                   "1",     { "2" },  {},           "2" },
        { "added by the other",                     nullptr, { "2" },  {},           "2" },
        { "removed by the other",                   "1",     { "-" },  {},           nullptr },
        { "changed by both, this one last",         "1",     { "2" },  { "3" },      "3" },
        { "changed by this one alone",              "1",     {},       { "3" },      "3" },
        { "added by this one",                      nullptr, {},       { "3" },      "3" },
        { "removed by this one",                    "1",     {},       { "-" },      nullptr },
        { "removed by this one, changed by the other", "1",  { "2" },  { "-" },      nullptr },
        { "changed and changed back by this one",   "1",     { "2" },  { "5", "1" }, "2" },
        { "set to what it held by this one",        "1",     { "2" },  { "1" },      "2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Folder folder;
        const auto path = folder / "The Quorvel.settings";
        // False makes the keys case-sensitive.
        juce::StringPairArray values (false);
        values.set ("other", "0");
        if (c.original != nullptr)
            values.set ("key", c.original);
        ASSERT_TRUE (path.replaceWithText (settingsText (values)));

        // Both read the original here, before any step runs; this shared starting point is what
        // later changes are measured against.
        SettingsFile first (path), second (path);
        const auto act = [] (SettingsFile& settings, const std::vector<const char*>& steps)
        {
            for (const auto* step : steps)
                if (juce::String (step) == "-")
                    settings.removeValue ("key");
                else
                    settings.setValue ("key", step);
        };
        act (second, c.second);
        // In rows where the second instance does nothing there is nothing to save, and that counts
        // as success.
        ASSERT_TRUE (second.saveIfNeeded());
        act (first, c.first);
        // Without this change, the rows where the first instance does nothing would skip its save,
        // and the second's value would survive without any merging being tested.
        first.setValue ("other", "1");
        ASSERT_TRUE (first.saveIfNeeded());

        SettingsFile next (path);
        EXPECT_EQ (next.getValue ("other"), "1");
        // Checks presence apart from the value, because getValue alone would not tell a removed
        // key from one holding an empty string.
        EXPECT_EQ (next.containsKey ("key"), c.expected != nullptr);
        if (c.expected != nullptr)
            EXPECT_EQ (next.getValue ("key"), c.expected);
    }
}

// Between reading and writing, the file may become one it cannot read: one
// that no longer parses is kept beside itself before this instance's values
// are written over it (as at the start, and once per damaged content), and
// one it cannot read at all is not written over.
TEST (SettingsFile, AFileThatTurnedUnreadableIsKeptOrLeftAlone)
{
    static constexpr char damage[] = "\x89\xff\x13<<garbage";
    // Leaves out the terminating zero of the literal: the file gets 12 bytes, three unprintable
    // ones, "<<" and "garbage".
    const juce::MemoryBlock garbage (damage, sizeof (damage) - 1);
    Folder folder;
    const auto path = folder / "The Quorvel.settings";
    ASSERT_TRUE (path.replaceWithText (frameworkFile (processorState())));
    SettingsFile settings (path);
    int reports = 0;
    settings.onWriteFailed = [&] { ++reports; };

    // The file is damaged after the constructor has read it, so the damage can first be noticed
    // during the save.
    ASSERT_TRUE (path.replaceWithData (garbage.getData(), garbage.getSize()));
    settings.setValue ("windowX", 11);
    ASSERT_TRUE (settings.saveIfNeeded()) << settings.writeProblem();
    const auto kept = copyIn (folder, path);
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (bytesOf (kept) == garbage) << "the copy is not the file as it was";
    EXPECT_EQ (SettingsFile (path).getValue ("windowX"), "11");
    // The garbage on disk no longer holds this value. It can come only from what the instance kept
    // in memory, so a write over a damaged file must include unchanged values too.
    EXPECT_EQ (SettingsFile (path).getValue ("shouldMuteInput"), "0") << "this instance's other values were lost";

    // Damaged at the start, still damaged at the write: the copy made at the start is the one.
    Folder second;
    const auto damaged = second / "The Quorvel.settings";
    ASSERT_TRUE (damaged.replaceWithData (garbage.getData(), garbage.getSize()));
    SettingsFile fromDamaged (damaged);
    fromDamaged.setValue ("windowX", 12);
    ASSERT_TRUE (fromDamaged.saveIfNeeded());
    // Two names are the settings file and a single copy. A second copy made at the save would
    // bring the count to 3.
    EXPECT_EQ (second.names().size(), 2) << second.names().joinIntoString (", ");

    // A folder in its place cannot be read: it stays, and the failure is reported.
    ASSERT_TRUE (path.deleteFile());
    ASSERT_TRUE (path.createDirectory());
    settings.setValue ("windowX", 13);
    EXPECT_FALSE (settings.saveIfNeeded());
    EXPECT_FALSE (settings.writeProblem().isEmpty());
    // The counter runs from the start of the test, so 1 also shows that the successful save over
    // the garbage reported nothing.
    EXPECT_EQ (reports, 1);
    EXPECT_TRUE (path.isDirectory());
}

// A kill between writing the temporary file and renaming it leaves that file;
// the next start removes it, and only it: another running instance's stays.
TEST (SettingsFile, TemporariesOfDeadProcessesAreRemoved)
{
    Folder folder;
    const auto path = folder / "The Quorvel.settings";
    ASSERT_TRUE (path.replaceWithText (frameworkFile (processorState())));
    // The number after "tmp-" is a process ID. Linux process IDs stay below 4,194,304, so
    // 999999999 cannot belong to a running process.
    const auto dead = folder / ".The Quorvel.settings.tmp-999999999-1-0";
    // Uses the test's own process ID, which is certain to be running, to stand for another live
    // instance.
    const auto alive = folder / (".The Quorvel.settings.tmp-" + juce::String (::getpid()) + "-1-0").toRawUTF8();
    // Has a dead process ID but belongs to a different file name, so the clean-up must match the
    // settings file's name as well as the ID.
    const auto other = folder / ".other.tmp-999999999-1-0";
    for (const auto& f : { dead, alive, other })
        ASSERT_TRUE (f.replaceWithText ("half"));
    // The clean-up happens in the constructor; nothing is set or saved in this test.
    SettingsFile settings (path);
    EXPECT_TRUE (settings.readProblem().isEmpty());
    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (alive.exists());
    EXPECT_TRUE (other.exists());
}

TEST (SettingsFile, NoFileIsAFirstRunAndMakesItsFolder)
{
    Folder folder;
    // The folder "config" does not exist yet. Reading must take that as a first run without a
    // problem, and the save has to create the folder.
    const auto path = folder / "config/The Quorvel.settings";
    SettingsFile settings (path);
    EXPECT_TRUE (settings.readProblem().isEmpty());
    settings.setValue ("shouldMuteInput", false);
    ASSERT_TRUE (settings.saveIfNeeded()) << settings.writeProblem();
    EXPECT_TRUE (SettingsFile (path).getValue ("shouldMuteInput") == "0");
}

TEST (SettingsFile, AnUnreadableFileIsKeptBesideItBeforeAnythingIsWritten)
{
    const auto good = frameworkFile (processorState());
    const auto bytes = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    const auto withoutClosingTag = good.upToLastOccurrenceOf ("</PROPERTIES>", false, false);
    // The pattern holds a zero byte, so its length of 6 is given explicitly; 3,000 rounds make
    // 18,000 bytes.
    juce::MemoryBlock garbage;
    for (int i = 0; i < 3000; ++i)
        garbage.append ("\x89\xff\x00\x13<\x01", 6);

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
    };
    // Each row must be refused as a whole. Some break the outer document; others are well-formed
    // outside but carry XML escaped inside an attribute, which would cause trouble only when that
    // value is parsed later. Each "&lt;a&gt;" adds two entities, so the row of 100 levels has just
    // 200 and is refused for its nesting, while 40,000 levels would bring 80,000.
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
        // The parser skips comments and CDATA sections; the nesting scan does too.
        { "an instruction in a comment after the declaration and the first element",
          bytes ("<?xml version=\"1.0\"?><PROPERTIES><!-- <?x?> --><VALUE name=\"a\" val=\"1\"/></PROPERTIES>") },
        { "an instruction in a CDATA section, with no declaration before it",
          bytes ("<PROPERTIES><VALUE name=\"a\" val=\"1\"/><![CDATA[<?x?>]]></PROPERTIES>") },
        { "an audio setup holding an instruction in a comment",
          bytes ("<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;a&gt;&lt;!--&lt;?x?&gt;--&gt;&lt;/a&gt;\"/></PROPERTIES>") },
        { "a character reference 0", bytes ("<PROPERTIES><VALUE name=\"lastStateFile\" val=\"a&#0;b\"/></PROPERTIES>") },
        { "a hexadecimal character reference 0", bytes ("<PROPERTIES><VALUE name=\"lastStateFile\" val=\"a&#x0;b\"/></PROPERTIES>") },
        // The framework skips white space before an XML value's first element
        // (and a value of 40,000 levels is refused for its entities alone).
        { "an audio setup nested 100 deep after white space",
          bytes ("<PROPERTIES><VALUE name=\"audioSetup\" val=\" \t" + repeated ("&lt;a&gt;", 100) + "\"/></PROPERTIES>") },
        { "an audio setup holding an instruction after white space",
          bytes ("<PROPERTIES><VALUE name=\"audioSetup\" val=\"\n &lt;a&gt;x&lt;?y?&gt;z&lt;/a&gt;\"/></PROPERTIES>") },
        { "a value mixing text and elements, which the framework cannot write on one line",
          bytes ("<PROPERTIES><VALUE name=\"audioSetup\"><a>t<b><c/></b></a></VALUE></PROPERTIES>") },
        { "an attribute of 100,000 entities, which the framework reads in quadratic time",
          bytes ("<PROPERTIES><VALUE name=\"lastStateFile\" val=\"" + repeated ("&amp;", 100000) + "\"/></PROPERTIES>") },
        { "100,000 distinct attribute names, which the framework pools in quadratic time",
          [] { juce::String s ("<PROPERTIES><VALUE name=\"a\"><b");
               // The names must differ (q0, q1 and so on), which repeated() cannot produce, so
               // this row builds its text in a lambda called on the spot.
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
        Folder folder;
        const auto path = folder / "The Quorvel.settings";
        ASSERT_TRUE (path.replaceWithData (c.contents.getData(), c.contents.getSize()));

        SettingsFile settings (path);
        EXPECT_FALSE (settings.readProblem().isEmpty());
        // Not left alone means the file may be written over, which is acceptable because a copy
        // exists. onlyStateDropped() is false because no other setting was taken from it either.
        EXPECT_FALSE (settings.leftAlone());
        EXPECT_FALSE (settings.onlyStateDropped());
        // Holds even for the row missing just its closing tag, where the stored sound is still
        // complete in the text: nothing is taken from a file that does not parse.
        EXPECT_TRUE (settings.getValue ("filterState").isEmpty());
        const auto kept = copyIn (folder, path);
        ASSERT_TRUE (kept.existsAsFile());
        EXPECT_EQ (settings.keptCopy(), kept);
        EXPECT_TRUE (bytesOf (kept) == c.contents) << "the copy is not the file as it was";
        // Opening a damaged file copies it but does not touch the original; that is replaced at
        // the first save.
        EXPECT_TRUE (bytesOf (path) == c.contents) << "the file was changed before anything was saved";

        // Writing the defaults now costs the guitarist nothing.
        settings.setValue ("shouldMuteInput", true);
        ASSERT_TRUE (settings.saveIfNeeded());
        EXPECT_TRUE (SettingsFile (path).readProblem().isEmpty());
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
        // The expected result of storedStateIsSafe, and also which of the two outcomes below the
        // settings file must show.
        bool safe;
    };
    // The text before the dot is the byte count JUCE's base64 decoder allocates before it reads
    // the rest, so a bad count must be caught before decoding. 1048577 is 2^20 + 1. A foreign
    // block passes: its size is sound and it holds no harmful XML, and whether it is a usable
    // sound is not decided here.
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
        EXPECT_EQ (storedStateIsSafe (c.state), c.safe);

        Folder folder;
        const auto path = folder / "The Quorvel.settings";
        ASSERT_TRUE (path.replaceWithText (frameworkFile (c.state)));
        // Taken before the constructor runs, so the copy is compared with the file as it was first
        // found.
        const auto before = bytesOf (path);
        SettingsFile settings (path);
        EXPECT_EQ (settings.getValue ("shouldMuteInput"), "0") << "the other settings were not kept";
        EXPECT_EQ (settings.getValue ("windowX"), "120");
        if (c.safe)
        {
            EXPECT_TRUE (settings.readProblem().isEmpty());
            EXPECT_EQ (settings.getValue ("filterState"), c.state);
            EXPECT_FALSE (copyIn (folder, path).exists());
        }
        else
        {
            EXPECT_FALSE (settings.readProblem().isEmpty());
            EXPECT_TRUE (settings.onlyStateDropped());
            EXPECT_FALSE (settings.containsKey ("filterState"));
            // The refused text moves to another key, so nothing that asks for filterState will
            // decode it, yet it is not lost.
            EXPECT_EQ (settings.getValue ("refusedFilterState"), c.state) << "the damaged sound was not kept aside";
            // If no copy was made, copyIn returns an empty File and bytesOf an empty block, so
            // this check fails then too.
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
        // An "@" stands for the scratch folder's path, which is known only at run time. Relative
        // targets are resolved from the folder holding the link.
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
        // Made for each row, though just "two links" passes through it: config to dotfiles/link,
        // and from there to quorvel.settings beside it.
        ASSERT_EQ (::symlink ("quorvel.settings", (folder / "dotfiles/link").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        const auto finalFile = folder / c.finalFile;
        // The dangling row must start without its final file, so that the save creates it. The
        // same name is compared again at the permission check; keep both in step with the table.
        if (juce::String (c.finalFile) != "dotfiles/new.settings")
        {
            ASSERT_TRUE (finalFile.replaceWithText (frameworkFile (processorState())));
            // Sets the mode explicitly, so the later check does not depend on the umask of whoever
            // runs the tests.
            ASSERT_EQ (::chmod (finalFile.getFullPathName().toRawUTF8(), 0640), 0);
        }

        SettingsFile settings (link);
        EXPECT_TRUE (settings.readProblem().isEmpty());
        settings.setValue ("windowX", 77);
        ASSERT_TRUE (settings.saveIfNeeded()) << settings.writeProblem();

        // Renaming a temporary file onto the link's own path would replace the link, so the write
        // has to resolve the links first and rename onto the final file.
        EXPECT_TRUE (link.isSymbolicLink()) << "the link was replaced by a file";
        EXPECT_EQ (followLinks (link), finalFile);
        EXPECT_EQ (SettingsFile (finalFile).getValue ("windowX"), "77");
        struct stat st {};
        ASSERT_EQ (::stat (finalFile.getFullPathName().toRawUTF8(), &st), 0);
        // A newly created file has no earlier bits to keep. The mask 07777 drops the file type
        // from st_mode and leaves the permission bits.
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
    // None of these can be read as a file, so no copy can be made. Opening a FIFO for reading
    // normally blocks until a writer appears, which would hang the test, and a link to itself
    // never resolves.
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
        EXPECT_FALSE (settings.saveIfNeeded());
        // A copy beside the path, a leftover temporary file or a replaced entry under a new name
        // would change this list.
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

    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // code can report.
    const auto previous = std::signal (SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The file is longer than 200 bytes, so the write cannot complete. Just the soft limit is
    // lowered, which lets the process raise it again afterwards.
    small.rlim_cur = 200;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    // Results are stored and checked later, because a failing ASSERT inside the loop would leave
    // the test with the limit still in force for the whole process.
    bool results[3] {};
    for (int i = 0; i < 3; ++i)
    {
        settings.setValue ("windowX", i + 500);
        results[i] = settings.saveIfNeeded();
    }
    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previous);

    for (const auto r : results)
        EXPECT_FALSE (r);
    // Three failures in a row are one run, so they give one report.
    EXPECT_EQ (reports, 1);
    EXPECT_TRUE (settings.writeProblem().contains ("file-size limit")) << settings.writeProblem();
    EXPECT_TRUE (bytesOf (path) == old) << "the old file was changed";
    EXPECT_EQ (folder.names(), juce::StringArray ("The Quorvel.settings")) << "a temporary file was left";

    // No value is set again: the failed saves must have left the change pending. The last round
    // set 2 + 500, hence the 502 below.
    ASSERT_TRUE (settings.saveIfNeeded());
    EXPECT_TRUE (settings.writeProblem().isEmpty());
    EXPECT_EQ (SettingsFile (path).getValue ("windowX"), "502");

    // A folder that cannot be made: a file stands where it should be.
    const auto blocked = folder / "blocked";
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    // The parent of this path is a regular file, so the folder cannot be created and the save
    // fails before there is anything to replace.
    SettingsFile nowhere (blocked.getChildFile ("The Quorvel.settings"));
    nowhere.onWriteFailed = [&] { ++reports; };
    nowhere.setValue ("windowX", 1);
    EXPECT_FALSE (nowhere.saveIfNeeded());
    EXPECT_FALSE (nowhere.writeProblem().isEmpty());
    // Both objects share the counter. This one's first failure starts a run of its own and adds 1
    // to the earlier 1.
    EXPECT_EQ (reports, 2);
}

} // namespace
