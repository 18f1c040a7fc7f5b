#include "app/settings.h"

namespace vanteo {

Settings builtin_settings() {
    return Settings{
        "https://" VANTEO_SERVICE_HOST "/video/?url=",
        // A build without a notice host asks for no notice.
        sizeof(VANTEO_NOTICE_HOST) > 1
            ? "https://" VANTEO_NOTICE_HOST "/p/update/d/update/git/raw/master/README.md?download=false"
            : "",
        VANTEO_CA_FILE,
    };
}

}  // namespace vanteo
