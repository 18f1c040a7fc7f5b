#include "app/app.h"
#include "app/failure.h"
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
    const vanteo::Settings settings = builtin_settings();
    wxApp::SetInstance(new myApp(settings));
    if (!wxEntryStart(argc, argv)) return 1;
    // Before OnInit: covers are decoded by whichever handler reads their format.
    wxInitAllImageHandlers();
    int status = 1;
    bool started = false;
    try {
        if ((started = wxTheApp->CallOnInit())) {
            status = wxTheApp->OnRun();
            wxTheApp->OnExit();
        }
    } catch (...) {
        // Before the window appears only the notice is asked for; the program ends once the report
        // has been seen.
        vanteo::report_failure(started ? vanteo::Stage::other : vanteo::Stage::start, std::current_exception());
        status = 1;
    }
    wxEntryCleanup();
    return status;
}
