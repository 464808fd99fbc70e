// Corrections to the LV2 description the framework writes after each build.
//
// The framework's generator declares a choice, toggle or whole-number
// parameter with its plain range (a voice from 0 to 5) but writes the named
// values (scale points) as normalised fractions of it (0, 0.2 ... 1), while
// its LV2 wrapper reads every value a host sends as a plain value. A host's
// menu therefore selected the wrong option: "Ring Zap" (0.6) played the
// second voice. It also turns our one unnamed host program into a preset with
// an empty name, which a host lists as a blank entry that does nothing, and
// without a web site or mail address of ours it writes the maintainer's as
// empty links, which resolve to the description file itself (a host shows
// the file's path as the author's e-mail).
//
// These functions rewrite the generated text: named value i of n gets the
// plain value minimum + i * (maximum - minimum) / (n - 1), which the wrapper
// maps back to exactly option i (the parameters are linear, a property the
// processor tests check), presets without a name and empty links are left
// out. All are idempotent, so running them twice does no harm, and they
// refuse text they do not recognise rather than guess.
#pragma once

#include <string>

namespace quorvel::lv2
{

struct Rewrite
{
    bool ok = false;
    std::string text;  // the corrected text when ok
    std::string error; // why the text was refused otherwise
};

// dsp.ttl: every parameter's named values as plain values of its range.
Rewrite plainScalePoints (const std::string& dsp);

// dsp.ttl: the maintainer's empty home page and mail links left out.
Rewrite withoutEmptyLinks (const std::string& dsp);

// manifest.ttl: every preset whose label is empty left out.
Rewrite withoutUnnamedPresets (const std::string& manifest);

} // namespace quorvel::lv2
