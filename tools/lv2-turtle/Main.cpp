// quorvel-lv2-turtle BUNDLE: corrects the description the framework wrote
// into an LV2 bundle (see Turtle.h). Runs after every link of the LV2 target,
// right after the framework's own generator; a failure fails the build.
#include "Turtle.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace
{

// The temporary file being written, removed if a signal ends the program.
char pending[4096] = {};

extern "C" void removePending (int signal)
{
    if (pending[0] != '\0')
        ::unlink (pending);
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

bool read (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return ! in.bad();
}

// Writes beside the file and renames over it, so a reader never sees half.
bool replace (const std::string& path, const std::string& text)
{
    const auto temporary = path + ".tmp";
    if (temporary.size() >= sizeof (pending))
        return false;
    std::strcpy (pending, temporary.c_str());
    bool ok = false;
    if (auto* file = std::fopen (temporary.c_str(), "wb"))
    {
        ok = std::fwrite (text.data(), 1, text.size(), file) == text.size();
        ok = std::fflush (file) == 0 && ok;
        ok = ::fsync (::fileno (file)) == 0 && ok;
        ok = std::fclose (file) == 0 && ok;
        ok = ok && std::rename (temporary.c_str(), path.c_str()) == 0;
    }
    if (! ok)
        std::remove (temporary.c_str());
    pending[0] = '\0';
    return ok;
}

using Correction = quorvel::lv2::Rewrite (*) (const std::string&);

bool correct (const std::string& path, std::initializer_list<Correction> corrections)
{
    std::string text;
    if (! read (path, text))
    {
        std::cerr << "quorvel-lv2-turtle: cannot read " << path << '\n';
        return false;
    }
    auto corrected = text;
    for (const auto rewrite : corrections)
    {
        const auto result = rewrite (corrected);
        if (! result.ok)
        {
            std::cerr << "quorvel-lv2-turtle: " << path << ": " << result.error << '\n';
            return false;
        }
        corrected = result.text;
    }
    if (corrected != text && ! replace (path, corrected))
    {
        std::cerr << "quorvel-lv2-turtle: cannot write " << path << '\n';
        return false;
    }
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quorvel-lv2-turtle BUNDLE\n";
        return 2;
    }
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signal, removePending);

    const std::string bundle = argv[1];
    const bool ok = correct (bundle + "/dsp.ttl", { quorvel::lv2::plainScalePoints, quorvel::lv2::withoutEmptyLinks })
                    && correct (bundle + "/manifest.ttl", { quorvel::lv2::withoutUnnamedPresets });
    return ok ? 0 : 1;
}
