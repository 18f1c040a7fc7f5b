#include "app/settings.h"

namespace vanteo {

Settings builtin_settings() {
    return Settings{
        "https://" VANTEO_SERVICE_HOST "/video/?url=",
        "https://" VANTEO_NOTICE_HOST "/p/update/d/update/git/raw/master/README.md?download=false",
        VANTEO_CA_FILE,
    };
}

}  // namespace vanteo
