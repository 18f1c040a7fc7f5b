#include "app/app.h"

#include <wx/image.h>


int main(int argc, char** argv) {
    wxApp::SetInstance(new myApp());
    if (!wxEntryStart(argc, argv)) return 1;
    // Before OnInit: covers are decoded by whichever handler reads their format.
    wxInitAllImageHandlers();
    int status = 1;
    try {
        if (wxTheApp->CallOnInit()) {
            status = wxTheApp->OnRun();
            wxTheApp->OnExit();
        }
    } catch (...) {
        vanteo::report_failure(std::current_exception());
        status = 1;
    }
    wxEntryCleanup();
    return status;
}
