#include "app/app.h"
#include "app/settings.h"

#include <wx/image.h>

namespace {

// The addresses and trust this build was configured with.
vanteo::Settings builtin_settings() {
    return vanteo::Settings{
        "https://" VANTEO_SERVICE_HOST "/video/?url=",
        // A build without a notice host asks for no notice.
        sizeof(VANTEO_NOTICE_HOST) > 1
            ? "https://" VANTEO_NOTICE_HOST "/p/update/d/update/git/raw/master/README.md?download=false"
            : "",
        VANTEO_CA_FILE,
    };
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new myApp(builtin_settings()));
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
