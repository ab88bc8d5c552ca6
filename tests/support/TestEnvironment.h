#pragma once

namespace quorvid::test {

// Settles what a test program inherits that no test should depend on. Called
// by the shared test mains before any test runs.
void settleTestEnvironment();

} // namespace quorvid::test
