/*
 * Checks that an errno value and a std::error_code both give the message, then the number in
 * parentheses.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(SystemError, MessageThenOsErrorCode) {
    EXPECT_EQ(lk::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(lk::os_error_text(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
}
