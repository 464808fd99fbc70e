// The framework's plug-in message thread and host-driven event loop, which
// moved from utility/ into detail/ (and the namespace juce::detail) after
// 7.0.5. Include first in its source file: it needs the X headers.
#pragma once

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#if __has_include(<juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>)
 #include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
namespace quorvel::lv2
{
using juce::detail::HostDrivenEventLoop;
using juce::detail::MessageThread;
} // namespace quorvel::lv2
#else
 #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
namespace quorvel::lv2
{
using juce::HostDrivenEventLoop;
using juce::MessageThread;
} // namespace quorvel::lv2
#endif
