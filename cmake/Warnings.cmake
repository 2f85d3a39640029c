# Compiler flags every target of the project shares.
#
# The voice's arithmetic is fixed to the bit: no fast-math, no contraction of
# multiply-add pairs, and every narrowing goes through the voice's own helper.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align -Wformat=2
  -ffp-contract=off -fno-fast-math)
if(WINDBORE_WERROR)
  add_compile_options(-Werror)
endif()

if(WIN32)
  # Link the C++ runtime into every binary so that the DLL and the test
  # programs import only system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # A 32-bit Windows caller keeps the stack aligned to 4 bytes only: code that
  # needs 16 (SSE2 operands on the stack) aligns its own frame.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_compile_options(-mincoming-stack-boundary=2)
  endif()
endif()

if(WINDBORE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WINDBORE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
