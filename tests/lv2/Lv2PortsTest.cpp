// The port layout as the plug-ins take it and as their description tells
// hosts: every index from 0 to the last taken exactly once, in the order the
// layout promises (audio in, audio out, events, enabled, then one control per
// parameter in the processor's order), the description's indices the same,
// and each parameter moved through the port the description gives it, alone.
#include "Describe.h"
#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace
{
using P = QuorvelProcessor::Parameter;
using quorvel::lv2::Layout;
using quorvel::test::Lv2Host;
constexpr int parameters = QuorvelProcessor::parameterCount;

TEST (Lv2Ports, EveryIndexIsTakenOnceInTheOrderTheLayoutPromises)
{
    for (const auto& layout : quorvel::lv2::layouts)
    {
        SCOPED_TRACE (layout.uri);
        const auto channels = static_cast<std::uint32_t> (layout.channels);
        std::map<std::uint32_t, std::string> taken;
        const auto take = [&] (std::uint32_t index, const std::string& what)
        { EXPECT_TRUE (taken.emplace (index, what).second) << what << " shares index " << index << " with " << taken[index]; };
        for (int c = 0; c < layout.channels; ++c)
        {
            EXPECT_EQ (layout.audioIn (c), static_cast<std::uint32_t> (c));
            EXPECT_EQ (layout.audioOut (c), channels + static_cast<std::uint32_t> (c));
            take (layout.audioIn (c), "audio in " + std::to_string (c));
            take (layout.audioOut (c), "audio out " + std::to_string (c));
        }
        EXPECT_EQ (layout.events(), 2 * channels);
        EXPECT_EQ (layout.enabled(), 2 * channels + 1);
        take (layout.events(), "events");
        take (layout.enabled(), "enabled");
        for (int p = 0; p < parameters; ++p)
        {
            EXPECT_EQ (layout.parameter (p), 2 * channels + 2 + static_cast<std::uint32_t> (p));
            take (layout.parameter (p), QuorvelProcessor::id (static_cast<P> (p)));
        }
        EXPECT_EQ (layout.portCount (parameters), 2 * channels + 2 + parameters);
        EXPECT_EQ (taken.size(), layout.portCount (parameters));
        EXPECT_EQ (taken.rbegin()->first, layout.portCount (parameters) - 1);

        // Only a parameter's own port leads to it: none before the first,
        // none past the last.
        for (std::uint32_t port = 0; port < layout.portCount (parameters) + 4; ++port)
        {
            const bool isParameter = port >= 2 * channels + 2 && port < layout.portCount (parameters);
            EXPECT_EQ (layout.parameterOf (port, parameters), isParameter ? static_cast<int> (port - 2 * channels - 2) : -1)
                << "port " << port;
        }
    }
}

// The ports the description gives a plug-in: symbol by index.
std::map<std::uint32_t, std::string> describedPorts (const Layout& layout)
{
    // The description is written from a processor, made where processors
    // live.
    std::string text;
    quorvel::test::onFrameworkThread ([&] { text = quorvel::lv2::plugins ("quorvel.so", 2, 0); });
    const auto from = text.find ("<" + std::string (layout.uri) + ">\n\ta lv2:Plugin");
    EXPECT_NE (from, std::string::npos);
    const auto to = text.find (" .\n\n", from);
    const auto described = text.substr (from, to - from);
    std::map<std::uint32_t, std::string> ports;
    const std::regex port (R"re(lv2:index (\d+) ;\s+lv2:symbol "([^"]+)")re");
    for (std::sregex_iterator i (described.begin(), described.end(), port), end; i != end; ++i)
    {
        const auto index = static_cast<std::uint32_t> (std::stoul ((*i)[1].str()));
        EXPECT_TRUE (ports.emplace (index, (*i)[2].str()).second) << "index " << index << " described twice";
    }
    return ports;
}

TEST (Lv2Ports, TheDescriptionGivesEachPortTheIndexThePluginTakesItAt)
{
    for (const auto& layout : quorvel::lv2::layouts)
    {
        SCOPED_TRACE (layout.uri);
        const auto ports = describedPorts (layout);
        ASSERT_EQ (ports.size(), layout.portCount (parameters));
        std::uint32_t next = 0;
        for (const auto& [index, symbol] : ports)
            EXPECT_EQ (index, next++) << symbol; // from 0, without a gap
        EXPECT_EQ (ports.at (layout.events()), "in");
        EXPECT_EQ (ports.at (layout.enabled()), "enabled");
        for (int p = 0; p < parameters; ++p)
            EXPECT_EQ (ports.at (layout.parameter (p)), QuorvelProcessor::id (static_cast<P> (p)));
    }
}

TEST (Lv2Ports, EachParameterMovesThroughItsDescribedPortAlone)
{
    for (const auto& layout : quorvel::lv2::layouts)
    {
        SCOPED_TRACE (layout.uri);
        Lv2Host host (layout.uri, 48000.0, { true, 256 });
        ASSERT_TRUE (host.ready());
        auto& processor = host.processor();
        // The controls connected where the description says, as a host that
        // reads it connects them.
        std::map<std::string, std::uint32_t> indexOf;
        for (const auto& [index, symbol] : describedPorts (layout))
            indexOf[symbol] = index;
        std::vector<float> values (layout.portCount (parameters), 0.0f);
        for (int p = 0; p < parameters; ++p)
        {
            const auto index = indexOf.at (QuorvelProcessor::id (static_cast<P> (p)));
            values[index] = processor.raw[static_cast<std::size_t> (p)]->load();
            host.descriptor->connect_port (host.handle, index, &values[index]);
        }
        values[indexOf.at ("enabled")] = 1.0f;
        host.descriptor->connect_port (host.handle, indexOf.at ("enabled"), &values[indexOf.at ("enabled")]);

        const auto current = [&]
        {
            std::vector<float> v;
            for (auto* raw : processor.raw)
                v.push_back (raw->load());
            return v;
        };
        const std::vector<std::vector<float>> silence (static_cast<std::size_t> (layout.channels), std::vector<float> (256));
        auto out = silence;
        for (int p = 0; p < parameters; ++p)
        {
            const auto id = QuorvelProcessor::id (static_cast<P> (p));
            SCOPED_TRACE (id);
            const auto& range = processor.ranged[static_cast<std::size_t> (p)]->getNormalisableRange();
            auto expected = current();
            auto& port = values[indexOf.at (id)];
            port = expected[static_cast<std::size_t> (p)] == range.end ? range.start : range.end;
            expected[static_cast<std::size_t> (p)] = port;
            host.run (silence, out, 0, 256);
            EXPECT_EQ (current(), expected);
        }
    }
}

} // namespace
