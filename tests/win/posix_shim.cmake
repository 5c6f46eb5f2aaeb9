# ziruduz_posix_shim(target): the Windows test build of a suite whose
# fixtures use a few POSIX calls gets them from posix_shim.h.
function(ziruduz_posix_shim target)
  target_compile_options(${target} PRIVATE -include ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/posix_shim.h)
endfunction()
