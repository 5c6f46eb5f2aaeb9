# The oracle of the Windows test build. No OpenSSL exists for the target in
# Debian, so libgcrypt (libgcrypt-mingw-w64-dev) computes the digests, HMACs
# and ciphers, and the system's crypt32 the base64 texts.
if(NOT TARGET ziruduz_win_oracle)
  # The archives, not the import libraries, so the tests need no DLL.
  find_library(ZIRUDUZ_GCRYPT_ARCHIVE NAMES libgcrypt.a REQUIRED)
  find_library(ZIRUDUZ_GPG_ERROR_ARCHIVE NAMES libgpg-error.a REQUIRED)
  add_library(ziruduz_win_oracle STATIC ${CMAKE_CURRENT_LIST_DIR}/base64_crypt32.cpp)
  target_include_directories(ziruduz_win_oracle PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(ziruduz_win_oracle PUBLIC
    ${ZIRUDUZ_GCRYPT_ARCHIVE} ${ZIRUDUZ_GPG_ERROR_ARCHIVE} crypt32 ws2_32)
endif()
