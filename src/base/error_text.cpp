#include "base/error_text.h"

#include <system_error>

namespace mirvo {

std::string error_text(int error) {
  // Unlike strerror, the category's message is safe on any thread.
  return std::generic_category().message(error);
}

std::string posix_error(std::string_view context, int error) {
  std::string out(context);
  out += ": ";
  out += error_text(error);
  return out;
}

}  // namespace mirvo
