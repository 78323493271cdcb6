#include <cstdio>
#include <cstdlib>

#include "main/startup.h"

int main(int argc, char** argv) {
    const int code = larkspire::program_entry(argc, argv);
    // Worker threads may still be finishing; end without running static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
