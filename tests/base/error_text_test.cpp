/*
 * Checks the text given for errno values, alone and behind a context with a colon.
 */
#include "base/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mirvo {
namespace {

TEST(ErrorText, SystemDescriptionsWithAndWithoutContext) {
  struct Case {
    int error;
    const char* text;
  };
  const Case cases[] = {
      {ENOSPC, "No space left on device"},
      {EACCES, "Permission denied"},
      {ENOENT, "No such file or directory"},
      {EISDIR, "Is a directory"},
      {EFBIG, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_text(c.error), c.text);
    EXPECT_EQ(posix_error("writing /tmp/a b.wav", c.error),
              std::string("writing /tmp/a b.wav: ") + c.text);
  }
}

TEST(ErrorText, UnknownNumbersStillSaySomething) {
  // No system error has this number, so the text is the C library's fallback, which keeps the
  // number for whoever reads the message.
  EXPECT_EQ(error_text(99999), "Unknown error 99999");
}

}  // namespace
}  // namespace mirvo
