/*
 * Test main for programs that need an X server. DISPLAY points at the server named by
 * QUORVID_TEST_DISPLAY, or otherwise at a private Xvfb started here. The tests then run under the
 * skip policy, and the server is stopped afterwards. sharedXvfb returns that server, or null when
 * a given display was used.
 */
#include "tests/support/SkipPolicy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XvfbServer.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace quorvid::test {
namespace {
std::unique_ptr<XvfbServer> g_server;
}

XvfbServer* sharedXvfb()
{
    return g_server.get();
}

} // namespace quorvid::test

// Tests that need X get a private Xvfb at 1280x720x24 unless
// QUORVID_TEST_DISPLAY names a server to use instead.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    quorvid::test::settleTestEnvironment();
    if (const char* given = std::getenv("QUORVID_TEST_DISPLAY")) {
        setenv("DISPLAY", given, 1);
    } else {
        quorvid::test::g_server = std::make_unique<quorvid::test::XvfbServer>();
        // If the server fails to start, the program prints the reason and exits with 1 before any
        // test runs.
        if (!quorvid::test::g_server->running()) {
            std::fprintf(stderr, "%s\n", quorvid::test::g_server->error().c_str());
            return 1;
        }
        setenv("DISPLAY", quorvid::test::g_server->display().c_str(), 1);
    }
    int result = quorvid::test::runAllTestsWithSkipPolicy();
    // Stops the server before main returns. Its destructor prints the Xvfb log when the server
    // ended early or a test failed.
    quorvid::test::g_server.reset();
    return result;
}
