#include "media/exiv2_calls.h"

#include <exception>
#include <mutex>

#include <exiv2/exiv2.hpp>

namespace lke {

namespace {

// One call at a time: the XMP toolkit's namespaces and exiv2's log are shared
// by every thread. Metadata is small, so nothing waits long.
std::mutex calls;
int errors_logged = 0;  // under calls

void count_error(int, const char*) { ++errors_logged; }

}  // namespace

void ready_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // its warnings are about harmless oddities; an error means a part was not read
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(count_error);
        Exiv2::XmpParser::initialize();
    });
}

bool exiv2_call(const std::function<void()>& call) {
    ready_exiv2();
    std::lock_guard lock(calls);
    const int before = errors_logged;
    try {
        call();
    } catch (const std::exception&) {
        return false;
    }
    return errors_logged == before;
}

}  // namespace lke
