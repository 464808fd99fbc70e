// A processor with its editor; MouseEvents.h makes the events for its children.
#pragma once

#include "MouseEvents.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::test
{

using P = QuorvelProcessor;

struct EditorRig
{
    float raw (P::Parameter p) const { return processor->raw[static_cast<std::size_t> (p)]->load(); }

    // Declared in this order so that the editor goes first.
    std::unique_ptr<QuorvelProcessor> processor = std::make_unique<QuorvelProcessor>();
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor> (*processor);
};

} // namespace quorvel::test
