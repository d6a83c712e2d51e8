#pragma once

// quillon's own test helpers live in quillon::test_support and extend the shared ones of
// test_support/ (namespace ::test_support): inside namespace quillon, test_support::FakeServer
// and test_support::DaemonTest both resolve.

namespace test_support {}

namespace quillon::test_support {
using namespace ::test_support;
}  // namespace quillon::test_support
