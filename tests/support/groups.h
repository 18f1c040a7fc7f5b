// Groups that tests carry, so that a run can ask for a group rather than a list of names: the
// 32-bit program's check (scripts/windows/guest-x86/run) runs groups. A mark names the test's class
// or fixture, so that a test renamed without its mark is a compile error, not a test that quietly
// leaves the run.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vanteo::test {

/// The tests in no group: `--vanteo_group=rest`.
inline constexpr const char* kRest = "rest";

/// Puts the test SUITE.NAME, or with an empty NAME every test of SUITE, in GROUP (made by the macros below).
struct GroupMark {
    GroupMark(const char* group, const char* suite, const char* name);
};

/// Takes --vanteo_group=GROUP out of the arguments, after InitGoogleTest, and sets GoogleTest's filter to
/// GROUP's tests in this program; to none when none is in it, so that the run reports 0 tests. Returns
/// false, having said why, when a mark of GROUP matches no test here or --gtest_filter is given too.
bool select_group(int& argc, char** argv);

}  // namespace vanteo::test

/// After TEST(SUITE, NAME) or TEST_F: puts that test in GROUP.
#define VANTEO_IN_GROUP(suite, name, group)                              \
    static_assert(sizeof(GTEST_TEST_CLASS_NAME_(suite, name)) > 0);      \
    const ::vanteo::test::GroupMark vanteo_group_##suite##_##name##_##group { #group, #suite, #name }

/// After the fixture SUITE: puts every TEST_F(SUITE, ...) in GROUP.
#define VANTEO_SUITE_IN_GROUP(suite, group)   \
    static_assert(sizeof(suite) > 0);         \
    const ::vanteo::test::GroupMark vanteo_group_##suite##_##group { #group, #suite, "" }
