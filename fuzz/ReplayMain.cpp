// A fuzzer as a plain test: runs its seeds and every input in the folders it is given (the
// crashes it ever found), each once, under whatever sanitizers the build has.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void run(const std::vector<uint8_t>& input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

int runFolder(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 0;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string file = path + "/" + entry->d_name;
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        std::printf("replaying %s\n", file.c_str());
        run(input);
        ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    for (const std::vector<uint8_t>& seed : rds::fuzz::seeds()) {
        run(seed);
        ++count;
    }
    for (int i = 1; i < argc; ++i) count += runFolder(argv[i]);
    std::printf("%d inputs replayed\n", count);
    return 0;
}
