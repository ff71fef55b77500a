// Writes the images of icon 128 as PNG files for the desktop's icon theme.
//   kestrano_icon_export FOLDER   writes FOLDER/16x16/kestrano.png and FOLDER/32x32/kestrano.png
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/qt/qt.h"
#include "res/resource.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (int size : {16, 32}) {
        const std::string folder =
            std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size);
        mkdir(argv[1], 0755);
        mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/kestrano.png";
        if (!SaveIconPng(&kMainIcon, size, path.c_str())) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
