// The user presets' folder: names a guitarist types made safe as file names
// (the name kept inside), hostile files skipped with their reason while the
// rest still list, and writes that never touch another preset's file.
#include "PluginProcessor.h"
#include "PresetHome.h"
#include "PresetRace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using P = QuorvelProcessor;
namespace presets = quorvel::presets;

// The juce::String constructor for a plain char pointer expects ASCII, so literals with bytes
// above 127 go through CharPointer_UTF8 here to keep their characters whole.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Saves the processor's sound as `name` into a new file; the file written.
juce::File save (P& p, const juce::String& name)
{
    // Filled in by write with the file it chose, which may carry a number after the name when the
    // plain file name is taken.
    juce::File written;
    const auto error = presets::write (name, p.presetState (name), nullptr, written);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a File. A failed save marks the test as failed and the run goes
    // on.
    EXPECT_EQ (error, "") << name;
    return written;
}

TEST (UserPresets, TheFolderFollowsXdgDataHomeOrTheHome)
{
    const auto* old = std::getenv ("XDG_DATA_HOME");
    // Copied before the first setenv, since changing the environment may invalidate the text
    // getenv pointed to. After this, old is compared with nullptr but not read through.
    const std::string saved = old != nullptr ? old : "";
    setenv ("XDG_DATA_HOME", "/tmp/elsewhere", 1);
    EXPECT_EQ (presets::folder().getFullPathName(), "/tmp/elsewhere/quorvel/presets");
    setenv ("XDG_DATA_HOME", "relative/path", 1); // the standard says to ignore it
    EXPECT_EQ (presets::folder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                      .getChildFile (".local/share/quorvel/presets"));
    unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (presets::folder(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                      .getChildFile (".local/share/quorvel/presets"));
    // The environment belongs to the whole test process, so a value that was set is put back for
    // the tests that follow. If there was none, the unsetenv above has already left it that way.
    // The checks before this are EXPECTs, so a mismatch still reaches this line.
    if (old != nullptr)
        setenv ("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST (UserPresets, AnyTypedNameIsKeptInsideAndItsFileNameIsSafe)
{
    // 360 characters. The cut at the limit may fall just after a space, hence the trimEnd in the
    // expected values.
    const auto longName = juce::String::repeatedString ("Verse ", 60);
    // 80 characters but 320 bytes. The kept name is limited in characters and the file name in
    // bytes, so the two are cut at different places: the file name holds fileNameLimit / 4 of
    // these characters.
    const auto wide = juce::String::repeatedString (utf8 ("\xf0\x9f\x8e\xb8"), 80); // 4-byte characters
    struct Case
    {
        // What is typed, what cleanName makes of it, and what fileNameFor makes of that cleaned
        // name.
        juce::String typed, kept, fileName;
    };
    // Cleaning joins runs of white space into one space and drops other control characters, while
    // slashes and dots stay in the name. The file name then gets one underscore for each awkward
    // character, so the five characters "*|*" with their quotes become five underscores; a leading
    // dot becomes one too, and trailing dots go, which turns ".." into "_". Some literals are
    // split in two because a hex escape would otherwise swallow a following letter such as a or e.
    const Case cases[] = {
        { "Funk Jab", "Funk Jab", "Funk Jab" },
        { "  spaced \t out\n ", "spaced out", "spaced out" },
        { "AC/DC \\ riff", "AC/DC \\ riff", "AC_DC _ riff" },
        { "..", "..", "_" },
        { ".hidden", ".hidden", "_hidden" },
        { "trailing dots...", "trailing dots...", "trailing dots" },
        { "bell\x07" "and\x1b" "esc", "bellandesc", "bellandesc" },
        { "What? <Yes>: \"*|*\"", "What? <Yes>: \"*|*\"", "What_ _Yes__ _____" },
        { utf8 ("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"), utf8 ("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"), utf8 ("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e") },
        { longName, longName.substring (0, presets::nameLimit).trimEnd(), longName.substring (0, presets::nameLimit).trimEnd() },
        { wide, wide.substring (0, presets::nameLimit), wide.substring (0, presets::fileNameLimit / 4) },
    };
    // One folder for all the cases: their files pile up, and the listing at the end must find as
    // many presets as there are cases.
    PresetHome home;
    P p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.toStdString());
        const auto kept = presets::cleanName (c.typed);
        EXPECT_EQ (kept, c.kept);
        EXPECT_EQ (presets::fileNameFor (kept), c.fileName);
        // Measured in UTF-8 bytes, as Linux file systems measure a file name, not in characters.
        EXPECT_LE (presets::fileNameFor (kept).getNumBytesAsUTF8(), static_cast<size_t> (presets::fileNameLimit));

        const auto file = save (p, kept);
        EXPECT_EQ (file.getParentDirectory(), home.folder()); // never anywhere else
        presets::Preset read;
        ASSERT_EQ (presets::read (file, read), "");
        EXPECT_EQ (read.name, kept);
    }
    const auto listing = presets::list();
    EXPECT_EQ (listing.presets.size(), std::size (cases));
    EXPECT_TRUE (listing.skipped.empty());
}

TEST (UserPresets, NamesThatCannotBeSaved)
{
    // The first three are empty once cleaned. The others are factory presets' names, refused in
    // any case and both as the short part before the slash and in full.
    for (const auto* name : { "", "   ", "\x01\x02", "Knockout", "knockout / RESONANT punch", "Slow Motion" })
    {
        SCOPED_TRACE (name);
        EXPECT_NE (presets::nameProblem (presets::cleanName (name)), "");
    }
    // A name that merely begins with a factory name is free to use.
    EXPECT_EQ (presets::nameProblem ("Knockout 2"), "");
}

// A stored name is shown only as the bytes in the file spell it: one that a
// NUL would cut short, that holds a control byte, or that writes a character
// in more bytes than it needs (which the framework's check lets pass) is no
// name at all.
TEST (UserPresets, AStoredNameIsDecodedOnlyWhenItIsWhatTheFileHolds)
{
    struct Case
    {
        // Percent-encoded, as in the preset attribute of a saved state.
        const char* stored;
        const char* shown; // UTF-8; nullptr: refused
    };
    // The overlong forms matter because a lax decoder turns them into ordinary characters: C0 AF
    // carries the bits 00000 and 101111, together 0x2F, a slash. The accepted rows sit just on the
    // allowed side: E0 A0 80 gives exactly 0x800, the smallest value that needs three bytes.
    const Case cases[] = {
        { "Lead Boost", "Lead Boost" },
        { "Lead%20Boost", "Lead Boost" },
        { "Cr%C3%A8me", "Cr\xc3\xa8me" },
        { "%E0%A0%80 low three", "\xe0\xa0\x80 low three" },         // U+0800, the first of three bytes
        { "%F0%90%80%80 low four", "\xf0\x90\x80\x80 low four" },   // U+10000, the first of four
        { "%F4%8F%BF%BF last", "\xf4\x8f\xbf\xbf last" },           // U+10FFFF
        { "Lead%00Boost", nullptr },
        { "Lead%00", nullptr },
        { "%00", nullptr },
        { "Tab%09Boost", nullptr },
        { "Line%0ABoost", nullptr },
        { "Bell%07", nullptr },
        { "%1FUnit", nullptr },
        { "%C0%AFriff", nullptr },                                    // "/" in two bytes
        { "%C1%BFriff", nullptr },
        { "%E0%80%AFriff", nullptr },                                 // "/" in three bytes
        { "%E0%9F%BFriff", nullptr },                                 // U+07FF in three bytes
        { "%F0%80%80%AFriff", nullptr },                              // "/" in four bytes
        { "%F0%8F%BF%BFriff", nullptr },                              // U+FFFF in four bytes
        { "%F4%90%80%80", nullptr },                                  // past U+10FFFF
        { "%C3%28", nullptr },
        { "%C3", nullptr },
        { "Lead%2", nullptr },
        { "Lead%G0", nullptr },
        { " Lead", nullptr },                                         // not as a name is kept
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        const auto shown = presets::decodeName (c.stored);
        // A refused name comes back as an empty string, which cannot be mistaken for a name
        // because an empty one cannot be saved.
        EXPECT_EQ (shown, c.shown != nullptr ? utf8 (c.shown) : juce::String());
        // The round trip is checked on the decoded name, not on the stored text, since one name
        // can be stored in several spellings: "Lead Boost" and "Lead%20Boost" decode alike.
        if (c.shown != nullptr)
            EXPECT_EQ (presets::decodeName (presets::encodeName (shown)), shown);
    }
}

TEST (UserPresets, NamesThatShareAFileNameGetFilesOfTheirOwnAndOneTakenInOtherCaseIsRefused)
{
    PresetHome home;
    P p;
    // The slash becomes an underscore in the file name, so this preset takes the file name that
    // the next one would want. They are different names all the same, and both must be saved.
    const auto a = save (p, "a/b");
    const auto b = save (p, "a_b");
    EXPECT_EQ (a.getFileName(), "a_b.quorvelpreset");
    EXPECT_EQ (b.getFileName(), "a_b (2).quorvelpreset");
    // "A_B" is the preset "a_b": a new one of that name is refused.
    juce::File written;
    // The nullptr says that this is a new preset and not an overwrite. The clash is found by the
    // name inside the file, as "a_b" lives in "a_b (2)".
    const auto refused = presets::write ("A_B", p.presetState ("A_B"), nullptr, written);
    EXPECT_TRUE (refused.contains ("a preset named \"a_b\" exists already")) << refused;
    // The refused write added no file. The space in "a_b (2)" (0x20) sorts before the dot in
    // "a_b." (0x2E), hence this order.
    EXPECT_EQ (home.files(), juce::StringArray ({ "a_b (2).quorvelpreset", "a_b.quorvelpreset" }));

    // Two files holding one name (copied by hand, or from a case-blind disk):
    // the file first in byte order wins, whatever order the folder lists
    // them in; the other is skipped.
    const auto data = p.presetState ("A_B");
    // Put into the folder directly, because write would refuse the name as it did above.
    ASSERT_TRUE (home.folder().getChildFile ("A_B (3).quorvelpreset").replaceWithData (data.getData(), data.getSize()));
    const auto listing = presets::list();
    ASSERT_EQ (listing.presets.size(), 2u);
    EXPECT_EQ (listing.presets[0].name, "a/b");
    // Capital A (0x41) comes before small a (0x61), so "A_B (3)" beats "a_b (2)" to the shared
    // name. The presets themselves are listed by name, not by file: "a/b" is first although its
    // file comes last in byte order.
    EXPECT_EQ (listing.presets[1].name, "A_B");
    EXPECT_EQ (listing.presets[1].file.getFileName(), "A_B (3).quorvelpreset");
    ASSERT_EQ (listing.skipped.size(), 1u);
    EXPECT_EQ (listing.skipped[0].file, b);
    EXPECT_TRUE (listing.skipped[0].reason.contains ("already in"));
}

TEST (UserPresets, OverwritingReplacesOnlyItsOwnFileAndLeavesNothingBehind)
{
    PresetHome home;
    P p;
    const auto file = save (p, "Mine");
    save (p, "Other");
    const auto otherBefore = home.folder().getChildFile ("Other.quorvelpreset").loadFileAsString();
    // Changed after the first save, so that reading 999 back proves the file was really replaced.
    p.set (P::decay, 999.0f);
    juce::File written;
    // Passing the preset's own file makes this an overwrite, so the name being in use already is
    // no reason to refuse.
    ASSERT_EQ (presets::write ("Mine", p.presetState ("Mine"), &file, written), "");
    EXPECT_EQ (written, file);
    presets::Preset read;
    ASSERT_EQ (presets::read (file, read), "");
    EXPECT_NEAR (read.values[P::decay], 999.0f, 1e-3f);
    EXPECT_EQ (home.folder().getChildFile ("Other.quorvelpreset").loadFileAsString(), otherBefore);
    EXPECT_EQ (home.files(), juce::StringArray ({ "Mine.quorvelpreset", "Other.quorvelpreset" })); // no temporaries
}

// Files that are no preset of ours, each beside a good one.
struct Hostile
{
    const char* name;
    std::function<bool (const juce::File&)> make; // false: cannot be made here
    // Matched with contains, so the rest of the wording may change without breaking the test.
    const char* reason;                           // a part of the reason given
};

// Wraps text in the frame the framework puts around XML state: a four-byte mark, the length in
// bytes without the closing NUL, then the text with that NUL. The text is not parsed on the way,
// so a case can hold XML that the framework itself would not write.
juce::MemoryBlock stateText (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto* text = xmlText.toRawUTF8();
    const auto length = static_cast<juce::uint32> (std::strlen (text));
    block.append ("\x56\x43\x32\x21", 4);
    block.append (&length, 4);
    block.append (text, length + 1);
    return block;
}

// The state of a fresh processor with extra attributes set into its root tag. With an empty string
// it is a state that lacks a preset name but is otherwise complete.
juce::String validStateText (const juce::String& rootAttributes)
{
    P p;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    return xml->toString (juce::XmlElement::TextFormat().singleLine())
        .replaceFirstOccurrenceOf ("<THE_QUORVEL", "<THE_QUORVEL " + rootAttributes);
}

TEST (UserPresets, HostileFilesAreSkippedWithTheirReasonAndTheRestStillList)
{
    // The random bytes come from a fixed seed, so each run tests the same garbage. The symbolic
    // link's target is its own file name, which resolves in the same folder and so leads back to
    // itself.
    const Hostile cases[] = {
        { "garbage", [] (const juce::File& f) { juce::Random r (7); juce::MemoryBlock m (5000); r.fillBitsRandomly (m.getData(), m.getSize()); return f.replaceWithData (m.getData(), m.getSize()); }, "does not start like a saved state" },
        { "empty", [] (const juce::File& f) { return f.create().wasOk(); }, "empty" },
        { "huge", [] (const juce::File& f) { juce::MemoryBlock m (2 * 1024 * 1024, true); return f.replaceWithData (m.getData(), m.getSize()); }, "more than" },
        { "deep XML", [] (const juce::File& f) {
              const auto text = "<THE_QUORVEL preset=\"Deep\">" + juce::String::repeatedString ("<a>", 40000) + juce::String::repeatedString ("</a>", 40000) + "</THE_QUORVEL>";
              const auto m = stateText (text);
              return f.replaceWithData (m.getData(), m.getSize()); }, "nest" },
        { "another plug-in's state", [] (const juce::File& f) { const auto m = stateText ("<OTHER preset=\"x\"/>"); return f.replaceWithData (m.getData(), m.getSize()); }, "state of \"OTHER\"" },
        { "a state without a name", [] (const juce::File& f) { const auto m = stateText (validStateText ("")); return f.replaceWithData (m.getData(), m.getSize()); }, "no preset name" },
        { "a name that is not UTF-8", [] (const juce::File& f) { const auto m = stateText (validStateText ("preset=\"%C3%28\"")); return f.replaceWithData (m.getData(), m.getSize()); }, "no preset name" },
        { "a name cut by a NUL", [] (const juce::File& f) { const auto m = stateText (validStateText ("preset=\"Lead%00Boost\"")); return f.replaceWithData (m.getData(), m.getSize()); }, "no preset name" },
        { "an overlong name", [] (const juce::File& f) { const auto m = stateText (validStateText ("preset=\"%E0%80%AFriff\"")); return f.replaceWithData (m.getData(), m.getSize()); }, "no preset name" },
        { "a FIFO", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; }, "FIFO" },
        { "a symlink loop", [] (const juce::File& f) { return ::symlink (f.getFileName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; }, "symbolic links" },
        { "a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, "folder" },
        { "unreadable", [] (const juce::File& f) {
              if (::geteuid() == 0)
                  return false; // root reads it anyway
              // The first letter is left out so that "Permission" and "permission" both match.
              return f.replaceWithText ("x") && ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0; }, "ermission" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh folder for each case, so exactly one good file and one bad one are there to be
        // listed.
        PresetHome home;
        P p;
        // Not the default decay, so the check below shows that the value came from the file.
        p.set (P::decay, 555.0f);
        save (p, "Good");
        const auto bad = home.folder().getChildFile ("bad.quorvelpreset");
        if (! c.make (bad))
        {
            std::printf ("  (%s: cannot be made here, not tried)\n", c.name);
            continue;
        }
        // This must also return at all: opening a FIFO for reading in the ordinary way waits for a
        // writer, and there is none here.
        const auto listing = presets::list();
        ASSERT_EQ (listing.presets.size(), 1u);
        EXPECT_EQ (listing.presets[0].name, "Good");
        EXPECT_NEAR (listing.presets[0].values[P::decay], 555.0f, 1e-3f);
        ASSERT_EQ (listing.skipped.size(), 1u);
        EXPECT_EQ (listing.skipped[0].file, bad);
        EXPECT_TRUE (listing.skipped[0].reason.contains (c.reason)) << listing.skipped[0].reason;
        ::chmod (bad.getFullPathName().toRawUTF8(), 0644);
    }
}

TEST (UserPresets, AFolderThatCannotBeWrittenSaysSo)
{
    PresetHome home;
    // The data folder is a file: no preset folder can be made under it, not even by root.
    const auto blocker = home.data().getChildFile ("quorvel");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    P p;
    juce::File written;
    const auto error = presets::write ("Mine", p.presetState ("Mine"), nullptr, written);
    EXPECT_TRUE (error.contains ("cannot be made")) << error;
    EXPECT_TRUE (error.contains (home.folder().getFullPathName())) << error;
    const auto listing = presets::list();
    EXPECT_TRUE (listing.presets.empty());
    // A fault of the whole folder is reported in problem; skipped is for single files.
    EXPECT_NE (listing.problem, "");
}

TEST (UserPresets, LoadingOneSetsTheSoundButNotTheRig)
{
    PresetHome home;
    P source;
    source.set (P::sound, 4.0f);
    source.set (P::decay, 1234.0f);
    source.set (P::inputGain, 6.0f);
    source.set (P::ccY, 21.0f);
    // Saved with the touch held on, to show that loading does not start a punch.
    source.set (P::touch, 1.0f);
    const auto file = save (source, "Rig Test");

    P p;
    // Different from the source's 21, so the check below can tell a controller number left alone
    // from one that was loaded.
    p.set (P::ccY, 50.0f);
    presets::Preset preset;
    ASSERT_EQ (presets::read (file, preset), "");
    p.preset (preset);
    EXPECT_EQ (p.raw[P::sound]->load(), 4.0f);
    EXPECT_NEAR (p.raw[P::decay]->load(), 1234.0f, 1e-2f);
    EXPECT_NEAR (p.raw[P::inputGain]->load(), 6.0f, 1e-4f);
    EXPECT_EQ (p.raw[P::ccY]->load(), 50.0f);
    EXPECT_EQ (p.raw[P::touch]->load(), 0.0f);
    EXPECT_EQ (p.presetShown(), "Rig Test");
}

} // namespace

namespace
{
TEST (UserPresets, AFloodedFolderIsReadOnlyAsFarAsItsLimit)
{
    PresetHome home;
    QuorvelProcessor p;
    juce::File first;
    ASSERT_EQ (quorvel::presets::write ("Copy", p.presetState ("Copy"), nullptr, first), "");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (first.loadFileAsData (bytes));
    // Byte copies, made without write, which would refuse the repeated name. With "Copy" itself
    // that makes 1 + 1005 = 1006 files, five or more past the limit of 1000.
    for (int i = 0; i < quorvel::presets::fileLimit + 5; ++i)
        ASSERT_TRUE (home.folder().getChildFile ("flood " + juce::String (i).paddedLeft ('0', 5) + ".quorvelpreset")
                         .replaceWithData (bytes.getData(), bytes.getSize()));
    const auto listing = quorvel::presets::list();
    // The copies all hold the name "Copy", so most of them are skipped as duplicates. The sum is
    // what shows how many files were looked at.
    EXPECT_EQ (listing.presets.size() + listing.skipped.size(), static_cast<std::size_t> (quorvel::presets::fileLimit));
    EXPECT_TRUE (listing.problem.contains ("only the first 1000 of the 1006 files")) << listing.problem;
}
} // namespace

namespace
{
// Each thread stands for one program, saving into a folder that is there
// already or not yet.
TEST (UserPresets, SavesAtTheSameMomentNeverLoseOne)
{
    namespace presets = quorvel::presets;
    QuorvelProcessor p;
    PresetRace race;
    // The callback plays one round: it fills errors for the caller and returns whether no save was
    // lost.
    race.run (20, [&p] (const juce::String (&names)[2], const PresetHome& home, juce::String (&errors)[2])
              {
                  // Both states are made before the threads start, as they come from one processor
                  // that the threads must not share. Each carries its own decay, by which its file
                  // is recognised afterwards.
                  juce::MemoryBlock states[2];
                  for (int i = 0; i < 2; ++i)
                  {
                      p.set (QuorvelProcessor::decay, PresetRace::decays[i]);
                      states[i] = p.presetState (names[i]);
                  }
                  juce::File written[2];
                  // A starting gate: each thread counts itself in and waits until both are there,
                  // so that the two writes overlap as closely as possible.
                  std::atomic<int> ready { 0 };
                  std::thread threads[2];
                  for (int i = 0; i < 2; ++i)
                      threads[i] = std::thread ([&, i]
                                                {
                                                    ready.fetch_add (1);
                                                    while (ready.load() < 2)
                                                        std::this_thread::yield();
                                                    // Each thread uses its own slots of the arrays, so
                                                    // they meet nowhere but in the folder. The index is
                                                    // captured by value because the loop variable moves
                                                    // on.
                                                    errors[i] = presets::write (names[i], states[i], nullptr, written[i], home.folder());
                                                });
                  // The results may be read only after both joins, and a std::thread destroyed
                  // while still joinable ends the program.
                  for (auto& t : threads)
                      t.join();

                  // Two saves that both report success with the same file mean that one has
                  // replaced the other.
                  bool kept = ! (errors[0].isEmpty() && errors[1].isEmpty() && written[0] == written[1]);
                  for (int i = 0; i < 2; ++i)
                  {
                      presets::Preset preset;
                      // A refused save is acceptable, because its caller was told. One that
                      // reported success must read back with its own name and decay.
                      kept = kept
                             && (errors[i].isNotEmpty()
                                 || (presets::read (written[i], preset).isEmpty() && preset.name == names[i]
                                     && std::abs (preset.values[QuorvelProcessor::decay] - PresetRace::decays[i]) < 1e-3f));
                  }
                  const auto listed = presets::list (home.folder());
                  // One for each save without an error: two successes ask for two listed presets,
                  // one success and one refusal for just one. Nothing may be skipped either, so a
                  // half-written or duplicate file fails the round.
                  const auto saved = static_cast<std::size_t> (errors[0].isEmpty()) + static_cast<std::size_t> (errors[1].isEmpty());
                  return kept && listed.presets.size() == saved && listed.skipped.empty();
              });
}
} // namespace
