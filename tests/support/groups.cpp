/*
 * Turns a group name on the command line into a GoogleTest filter. Marks built as static objects
 * add themselves to one shared list before main; select_group then removes its flag from the
 * arguments, compares the registered tests with that list and sets the filter. It must run after
 * InitGoogleTest, which reads the filter checked here, and before the tests run.
 */
#include "groups.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vanteo::test {
namespace {

struct Mark {
    std::string group, suite, name;
    bool matched = false;

    bool holds(const testing::TestInfo& test) const {
        return suite == test.test_suite_name() && (name.empty() || name == test.name());
    }
};

// Filled while the program's statics are made, before main: a function's static is made at first use.
std::vector<Mark>& marks() {
    static std::vector<Mark> all;
    return all;
}

std::optional<std::string> take_group_flag(int& argc, char** argv) {
    static const char flag[] = "--vanteo_group=";
    std::optional<std::string> group;
    // Arguments that stay slide down over removed ones, in their order, from index 1 so that the
    // program's name keeps its place. If the flag is repeated, the last one wins.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // The -1 leaves out the literal's closing null, so this compares a prefix:
        // "--vanteo_group=road" yields "road".
        if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0) {
            group = argv[i] + sizeof flag - 1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return group;
}

}  // namespace

GroupMark::GroupMark(const char* group, const char* suite, const char* name) {
    marks().push_back({group, suite, name});
}

bool select_group(int& argc, char** argv) {
    const std::optional<std::string> group = take_group_flag(argc, argv);
    if (!group) return true;
    if (GTEST_FLAG_GET(filter) != "*") {
        std::fprintf(stderr, "--vanteo_group and --gtest_filter both choose the tests: give one\n");
        return false;
    }
    // The group's tests by name; the rest as every test but the marked ones, a shorter filter to print.
    const bool rest = *group == kRest;
    std::string chosen, marked;
    const auto add = [](std::string& list, const std::string& test) { list += (list.empty() ? "" : ":") + test; };
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& test = *suite.GetTestInfo(j);
            bool in_group = false, in_any = false;
            // No early exit: a test may carry marks of several groups, and each mark of the chosen
            // group must be noted as matched for the check below.
            for (Mark& mark : marks()) {
                if (!mark.holds(test)) continue;
                in_any = true;
                if (mark.group == *group) in_group = mark.matched = true;
            }
            const std::string name = std::string(suite.name()) + "." + test.name();
            if (in_any) add(marked, name);
            if (in_group) add(chosen, name);
        }
    }
    for (const Mark& mark : marks()) {
        if (mark.group == *group && !mark.matched) {
            std::fprintf(stderr, "group %s: its mark of %s.%s matches no test of this program\n", group->c_str(),
                         mark.suite.c_str(), mark.name.empty() ? "*" : mark.name.c_str());
            return false;
        }
    }
    // An empty filter would be every test: a group with none in it runs none.
    if (rest) {
        // Names after the "-" are excluded: marks on A.x and B.y give "*-A.x:B.y".
        GTEST_FLAG_SET(filter, marked.empty() ? "*" : "*-" + marked);
    } else {
        GTEST_FLAG_SET(filter, chosen.empty() ? "-*" : chosen);
    }
    return true;
}

}  // namespace vanteo::test
