// The fastest plain decode and PNG re-encode of a JPEG on this machine, for
// the engine's picture benchmark: libjpeg-turbo, then the engine's own PNG
// writer (bands deflated on every core) at libpng's default level. No
// protection, no reading back.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "media/jpeg_io.h"
#include "media/png_io.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_baseline_mt <in.jpg> <out.png>\n");
        return 2;
    }
    auto decoded = lke::read_jpeg(argv[1]);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().c_str());
        return 1;
    }
    int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    auto written = lke::write_png(fd, decoded->image.view(), decoded->image.icc);
    ::close(fd);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
