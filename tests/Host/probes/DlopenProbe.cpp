// Loads each library named on its command line with dlopen, as a program that links none of them
// does: prints "loaded" when all load, else the loader's message for the first that does not
// (exit code 1).
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::printf("%s\n", dlerror());
            return 1;
        }
    }
    std::printf("loaded\n");
    return 0;
}
