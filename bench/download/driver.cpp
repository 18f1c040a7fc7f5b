// Saves one address the way the download buttons do, for timing against curl.
#include "download/download.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " ADDRESS FOLDER FILE_NAME\n";
        return 2;
    }
    try {
        vanteo::download_into(argv[2], argv[1], argv[3]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
