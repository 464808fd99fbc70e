// The framework's UTF-8 check (JUCE 7.0.5's CharPointer_UTF8::isValidString,
// and 8 as of this writing) lets a character written in more bytes than it
// needs pass ("/" as C0 AF, or as E0 80 AF), which the standard forbids: the
// text then shows as something no writer of UTF-8 wrote, and the framework's
// own writer gives text that does not read again. Text we did not write
// ourselves (the standalone's settings, a preset's name) is held to the
// shortest forms as well.
//
// Retire it when the framework's check refuses overlong forms.
#pragma once

#include <string_view>

namespace quorvel
{

// False when `text` holds an overlong form: C0 or C1 as a lead byte, E0
// followed by less than A0, F0 followed by less than 90. Everything else is
// left to the framework's check.
bool shortestUtf8 (std::string_view text);

} // namespace quorvel
