// Shared pieces of the tests: the plug-in under test, loaded once, and a host
// on it with the editor's usual state (a source open, defaults set).
#ifndef VELKARO_TESTS_PLUGIN_FIXTURE_H
#define VELKARO_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/editor_host.h"

namespace velkaro::testing {

// Path of the plug-in under test.
std::string plugin_path();

// The plug-in, loaded on first use and kept for the whole test program (the
// editor, too, keeps a plug-in loaded).
PluginModule &plugin();

// A frame whose every pixel differs from its neighbours, so any misplaced
// pixel shows.  Padding columns (x >= w) hold a marker value.
Frame patterned_frame(int w, int h, int pitch = 0, int seed = 0);

// Pixels equal, with a readable message for the first difference.
::testing::AssertionResult same_pixels(const Frame &a, const Frame &b);

// A host on the plug-in: started, a source open, nothing being saved.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<EditorHost> host;
};

}  // namespace velkaro::testing

#endif
