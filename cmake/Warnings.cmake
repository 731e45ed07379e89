# mirvo_warnings(target): our own code builds with warnings as errors.
function(mirvo_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-unused-parameter -Werror)
endfunction()

# Tests: same, minus the noise of test macros.
function(mirvo_test_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter
    -Wno-sign-compare)
endfunction()
