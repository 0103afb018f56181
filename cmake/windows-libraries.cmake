# libyaml and libcurl for the Windows build, built from source at pinned
# commits and linked statically. libcurl talks TLS through Schannel, the
# system's own TLS and certificate store, and leaves out LDAP, SSH, HTTP/2,
# IDN and PSL.
#
# Offline, point CMake at unmodified copies of the same commits:
#   -DFETCHCONTENT_SOURCE_DIR_LIBYAML=... -DFETCHCONTENT_SOURCE_DIR_CURL=...
#   -DFETCHCONTENT_FULLY_DISCONNECTED=ON
# Otherwise CMake clones the commits below.
enable_language(C)
include(FetchContent)

FetchContent_Declare(libyaml
  GIT_REPOSITORY https://github.com/yaml/libyaml.git
  GIT_TAG 2c891fc7a770e8ba2fec34fc6b545c672beb37e6)  # 0.2.5
FetchContent_Declare(curl
  GIT_REPOSITORY https://github.com/curl/curl.git
  GIT_TAG 68720b4837284335b2d63cb358f8f6ce65f5bc55)  # curl-8_21_0

# Neither library's own tests are built; libyaml 0.2.5 asks for an old CMake,
# whose policies would otherwise let it override the settings made here.
set(_qlane_testing ${BUILD_TESTING})
set(BUILD_TESTING OFF)
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
# The libraries build with their own warning settings, not the tool's.
get_directory_property(_qlane_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(PICKY_COMPILER OFF CACHE BOOL "" FORCE)

# zlib serves libcurl and the tool's own gzip decoding. The cross-build
# takes it from Debian's libz-mingw-w64-dev; a native Windows build has no
# system zlib and builds it from source as well.
if(CMAKE_CROSSCOMPILING)
  set(ZLIB_USE_STATIC_LIBS ON CACHE BOOL "" FORCE)
  find_package(ZLIB REQUIRED)
else()
  FetchContent_Declare(zlib
    GIT_REPOSITORY https://github.com/madler/zlib.git
    GIT_TAG 51b7f2abdade71cd9bb0e7a373ef2610ec6f9daf  # v1.3.1
    OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(zlib)
  target_include_directories(zlibstatic INTERFACE ${zlib_SOURCE_DIR} ${zlib_BINARY_DIR})
  add_library(ZLIB::ZLIB ALIAS zlibstatic)
endif()

FetchContent_MakeAvailable(libyaml)

set(BUILD_STATIC_LIBS ON CACHE BOOL "" FORCE)
set(BUILD_CURL_EXE OFF CACHE BOOL "" FORCE)
set(BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(BUILD_LIBCURL_DOCS OFF CACHE BOOL "" FORCE)
set(BUILD_MISC_DOCS OFF CACHE BOOL "" FORCE)
set(ENABLE_CURL_MANUAL OFF CACHE BOOL "" FORCE)
set(CURL_DISABLE_INSTALL ON CACHE BOOL "" FORCE)
set(CURL_ENABLE_EXPORT_TARGET OFF CACHE BOOL "" FORCE)
set(CURL_USE_SCHANNEL ON CACHE BOOL "" FORCE)
set(CURL_USE_OPENSSL OFF CACHE BOOL "" FORCE)
set(CURL_ZLIB ON CACHE STRING "" FORCE)
set(CURL_BROTLI OFF CACHE STRING "" FORCE)
set(CURL_ZSTD OFF CACHE STRING "" FORCE)
set(USE_NGHTTP2 OFF CACHE BOOL "" FORCE)
set(USE_LIBIDN2 OFF CACHE BOOL "" FORCE)
set(CURL_USE_LIBPSL OFF CACHE BOOL "" FORCE)
set(CURL_USE_LIBSSH2 OFF CACHE BOOL "" FORCE)
set(CURL_DISABLE_LDAP ON CACHE BOOL "" FORCE)
set(HTTP_ONLY ON CACHE BOOL "" FORCE)
set(CURL_CA_BUNDLE none CACHE STRING "" FORCE)
set(CURL_CA_PATH none CACHE STRING "" FORCE)
# One compilation unit per folder takes libcurl from minutes to seconds.
set(CMAKE_UNITY_BUILD ON)
FetchContent_MakeAvailable(curl)
set(CMAKE_UNITY_BUILD OFF)

set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_qlane_options}")
set(BUILD_TESTING ${_qlane_testing})
unset(CMAKE_POLICY_DEFAULT_CMP0077)
