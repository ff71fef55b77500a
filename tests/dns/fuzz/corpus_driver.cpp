// Runs the fuzz target once over each file named on the command line, so the corpus runs as tests in
// builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read the corpus file %s\n", argv[i]);
            return 1;
        }
        // Exactly the file's bytes on the heap, so a read past them is caught by the address sanitizer.
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("ran %d corpus inputs\n", argc - 1);
    return 0;
}
