// The main of the test programs that show no window: GoogleTest's, which also takes --vanteo_group
// (groups.h).
#include "groups.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!vanteo::test::select_group(argc, argv)) return 2;
    return RUN_ALL_TESTS();
}
