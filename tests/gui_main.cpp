// The window tests run inside a real wx application under Xvfb.
#include "app/app.h"
#include "groups.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A failed wxASSERT would otherwise open a modal dialog and hang the run.
void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
                                          << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!vanteo::test::select_group(argc, argv)) return 2;
    // Listing the tests, as the build does, needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // Before wxEntryStart, which otherwise makes a plain wxApp; each test builds its own windows.
    wxApp::SetInstance(new myApp(vanteo::Settings{}));
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "the window system could not be started (DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    wxSetAssertHandler(fail_on_assert);
    wxInitAllImageHandlers();
    const int status = RUN_ALL_TESTS();
    wxEntryCleanup();
    return status;
}
