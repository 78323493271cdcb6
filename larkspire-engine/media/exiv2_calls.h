#pragma once
// exiv2 reads and writes the metadata blocks of pictures (EXIF, XMP, IPTC).
// Its XMP toolkit must be set up once before threads use it, its state is
// shared, and it reports trouble in two ways, as exceptions and as log lines:
// a call here runs alone and turns both into one answer.

#include <functional>

namespace lke {

// Sets exiv2 up; the engine calls it before any thread starts, and every call
// below makes sure of it too.
void ready_exiv2();

// Runs a call into exiv2: false when it threw or said that something in the
// block could not be read.
bool exiv2_call(const std::function<void()>& call);

}  // namespace lke
