/*
 * Pins the text of a 32-bit exit code: decimal up to 2147483647, and lower-case hex with 0x from
 * 2147483648, where the high bit is set.
 */
#include "platform/exit_status.h"

#include <gtest/gtest.h>

TEST(ExitStatusText, DecimalUnlessTheHighBitIsSet) {
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, "exit code: 0"},
        {1, "exit code: 1"},
        {255, "exit code: 255"},
        {2147483647u, "exit code: 2147483647"},
        {2147483648u, "exit code: 0x80000000"},
        {3221225477u, "exit code: 0xc0000005"},
        {4294967295u, "exit code: 0xffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(lk::exit_status_text(c.code), c.text) << c.code;
}
