# A sanitizer for every target of the including tree and of the directories it
# adds afterwards (give each sanitizer a build directory of its own):
#   -DVZO_SANITIZE=address   AddressSanitizer and UndefinedBehaviorSanitizer
#   -DVZO_SANITIZE=thread    ThreadSanitizer
# A finding aborts the process (ASan and UBSan do not recover; TSan fails
# the exit code), so a test run cannot pass over one.
set(VZO_SANITIZE "" CACHE STRING "Sanitizer for every target: address, thread or empty")
if(VZO_SANITIZE STREQUAL "address")
  # float-cast-overflow is not part of GCC's "undefined".
  set(VZO_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
elseif(VZO_SANITIZE STREQUAL "thread")
  set(VZO_SANITIZE_FLAGS -fsanitize=thread)
elseif(NOT VZO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VZO_SANITIZE must be address, thread or empty, not '${VZO_SANITIZE}'")
endif()
add_compile_options(${VZO_SANITIZE_FLAGS})
add_link_options(${VZO_SANITIZE_FLAGS})
