if(MIRVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MIRVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(MIRVO_SANITIZE OR MIRVO_TSAN)
  # GCC's flow analysis reports false "may be used uninitialized" inside the standard
  # library (std::regex, std::function) once sanitizer instrumentation is added.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
