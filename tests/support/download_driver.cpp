// Saves one address the way the download buttons do, in a process of its own: the kill test ends it
// mid-transfer, and the download benchmark times it against curl.
#include "download/download.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: " << argv[0] << " ADDRESS FOLDER FILE_NAME [CA_FILE]\n";
        return 2;
    }
    vanteo::http::Context context;
    if (argc == 5) context.ca_file = argv[4];
    try {
        vanteo::download_into(argv[2], argv[1], argv[3], context);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
