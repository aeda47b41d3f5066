# Build helpers shared by every folder of the tree.

set(ZR_COMMON_DIR ${CMAKE_SOURCE_DIR}/ZrCommon/Source)
# How optimised builds compile the SM2 field and point code (see
# zr_add_common); ZR_SM2_COMPILE_OPTIONS is what this build uses for it.
set(ZR_SM2_OPTIMISED_OPTIONS -O3 -fno-tree-vectorize -fomit-frame-pointer)
if(ZR_SANITIZE OR ZR_FUZZ OR ZR_TSAN)
  set(ZR_SM2_COMPILE_OPTIONS)
else()
  set(ZR_SM2_COMPILE_OPTIONS ${ZR_SM2_OPTIMISED_OPTIONS})
endif()

# Include roots. Code names another folder's headers by their path from the
# tree's root ("platform/text/TextCodec.h"), yet no target sees the whole
# tree: each folder has a root of its own in cmake/include-roots/ that holds
# only that folder (a relative link at its path), and a target is given the
# roots of the folders it may use, the arrows of scripts/include-arrows.txt
# (which scripts/check-includes.py holds every file to). The links live in
# the source tree, not the build tree, so that no build path reaches a file
# (the sanitizer build records header paths as they were found).
# zr_include_root(folder [EXCEPT child...]) makes the interface target
# zr_root_<folder, "/" as "_">; the children left out have roots of their own,
# every other child folder needs its link.
set(ZR_INCLUDE_ROOTS ${CMAKE_SOURCE_DIR}/cmake/include-roots)
function(zr_include_root folder)
  cmake_parse_arguments(R "" "" "EXCEPT" ${ARGN})
  string(REPLACE "/" "_" id ${folder})
  set(root ${ZR_INCLUDE_ROOTS}/${id})
  set(links)
  if(R_EXCEPT)
    file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${folder} LIST_DIRECTORIES true
         CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*)
    foreach(child ${children})
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/${child} AND NOT child IN_LIST R_EXCEPT)
        list(APPEND links ${folder}/${child})
      endif()
    endforeach()
  else()
    set(links ${folder})
  endif()
  foreach(link ${links})
    if(NOT IS_SYMLINK ${root}/${link})
      file(RELATIVE_PATH target ${root}/${link}/.. ${CMAKE_SOURCE_DIR}/${link})
      message(FATAL_ERROR "The include root of ${folder} lacks ${link}: "
                          "ln -s ${target} cmake/include-roots/${id}/${link}")
    endif()
  endforeach()
  add_library(zr_root_${id} INTERFACE)
  target_include_directories(zr_root_${id} INTERFACE ${root})
endfunction()

# Warnings for our own code. OpenSSL's deprecated low-level interfaces are
# allowed only where a target asks for it (zr_allow_deprecated_openssl).
function(zr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Some parts drive OpenSSL below the EVP layer (raw EC/BN/RSA objects);
# OpenSSL 3 marks those deprecated, so warnings about them are silenced for
# the named target only.
function(zr_allow_deprecated_openssl target)
  target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
endfunction()

# The sanitizer build (./test.sh) and the libFuzzer build can be one build:
# with both ZR_SANITIZE and ZR_FUZZ (clang) every object carries the
# sanitizers and the fuzzer's coverage hooks, the tests link them as usual and
# the targets in tests/fuzz add the fuzzer's own main.
if(ZR_SANITIZE OR ZR_FUZZ)
  set(zr_sanitizers address,undefined)
  if(ZR_FUZZ)
    set(zr_sanitizers fuzzer-no-link,${zr_sanitizers})
  endif()
  add_compile_options(-fsanitize=${zr_sanitizers} -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A target of the sanitizer build compiled and linked as a build without
# sanitizers compiles it, for tests of what the sanitizers' run-time would
# change (the confinement of a process allows their leak check more).
function(zr_without_sanitizers target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options)
    list(FILTER options EXCLUDE REGEX "^-f(no-)?sanitize")
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
  endif()
  get_target_property(links ${target} LINK_OPTIONS)
  if(links)
    list(FILTER links EXCLUDE REGEX "^-fsanitize")
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS "${links}")
  endif()
  # The build's flags may name sanitizer options that mean nothing here.
  target_compile_options(${target} PRIVATE -Wno-unused-command-line-argument)
  set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
endfunction()

# ThreadSanitizer cannot share a build with AddressSanitizer: a build of its
# own (scripts/tsan-threads.sh builds the library and the thread test).
if(ZR_TSAN)
  if(ZR_SANITIZE OR ZR_FUZZ)
    message(FATAL_ERROR "ZR_TSAN is a build of its own, without ZR_SANITIZE and ZR_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared libraries refuse undefined symbols, except where clang's sanitizer
# runtime is linked into executables only: there the library resolves it
# from the program that loads it.
function(zr_no_undefined target)
  if(NOT ((ZR_SANITIZE OR ZR_FUZZ OR ZR_TSAN) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# The common library has three flavours; core/ZrFlavour.h turns the one
# ZR_FLAVOUR_* definition into constants, include/ZrApi.h makes the exported
# functions visible in the shared library only, and ZR_INSTALLER_API gives the
# installer's builds their own signatures.
#   lib          libZrCommon.so (exported C functions); <target>Static (the same
#                objects) for tests and tools; <target>Objects plus
#                ZrCommonAnyObjects (position-independent, hidden symbols) for
#                libraries that carry their own copy of the common code, as
#                libZrServer.so does
#   setup        static, the installer build with logging (plus ZrCommon/Source/setup/)
#   setup-nolog  static, the installer build with the log calls compiled out
# A source is compiled once for the flavours it cannot tell apart:
#   ZR_COMMON_PER_FLAVOUR  (they include core/ZrFlavour.h) once per flavour;
#   ZR_COMMON_PER_API      (they include ZrApi.h) once for the shared library
#                          and once for both installer builds
#                          (ZrCommonInstallerObjects), as are the sources of
#                          setup/ not in the list above;
#   every other source     once for all three (ZrCommonAnyObjects).
# Those shared compiles define ZR_FLAVOUR_ANY or ZR_FLAVOUR_INSTALLER instead
# of a flavour, and both headers refuse them: a source that starts to include
# one of them fails to compile until it joins its list.
# Consumers of the shared library see only ZrCommon/Source/include/, the
# exported interface; the static builds also see the families' internal
# headers ("asn1/ZrBer.h"), for tests, tools and the library's own copies.
set(ZR_COMMON_PER_FLAVOUR
    asn1/ZrDerKey.cpp asn1/ZrOid.cpp cipher/ZrSymm.cpp core/ZrLib.cpp hash/ZrHash.cpp
    hash/ZrHmac.cpp log/ZrLogger.cpp log/ZrShmLogger.cpp os/ZrFile.cpp os/ZrOsHooks.cpp
    pki/ZrCertConstruct.cpp pki/ZrCertParse.cpp pubkey/Ecc.cpp pubkey/EccSm2.cpp
    pubkey/ZrAsym.cpp pubkey/ZrRsa.cpp pubkey/ZrSm2.cpp text/ZrHex.cpp
    setup/ZrDerSetup.cpp setup/ZrP12Soft.cpp setup/ZrSetupShareMem.cpp setup/ZrSm2KeyAgree.cpp)
set(ZR_COMMON_PER_API
    asn1/ZrDerTlv.cpp cipher/ZrPadding.cpp cipher/ZrSymmCipher.cpp core/ZrArray.cpp
    core/ZrAtomic.cpp core/ZrList.cpp core/ZrLookup.cpp core/ZrMem.cpp core/ZrProductParam.cpp
    core/ZrRand.cpp log/ZrOutput.cpp net/ZrComm.cpp os/ZrFileSearch.cpp os/ZrKernelObject.cpp
    os/ZrNamespace.cpp os/ZrOsInfo.cpp os/ZrOsUtil.cpp os/ZrShareMem.cpp os/ZrThread.cpp
    p12/ZrKeyBlob.cpp p12/ZrP12.cpp p7/ZrP7.cpp p7/ZrP7Envelope.cpp pki/ZrP10.cpp
    pubkey/Sm2Core.cpp sm9/Sm9Common.cpp sm9/Sm9Encrypt.cpp sm9/Sm9Exchange.cpp sm9/Sm9Kem.cpp
    sm9/Sm9Keys.cpp sm9/Sm9MasterBase.cpp sm9/Sm9Sign.cpp sm9/ZrSm9.cpp text/ZrBase64.cpp
    text/ZrCodePage.cpp text/ZrStr.cpp text/ZrStrPrintf.cpp text/ZrWildcard.cpp tlv/ZrTlv.cpp
    xml/ZrXml.cpp)

# What every compile of the common code has beyond its flavour; <public> is
# PUBLIC for the libraries others link, PRIVATE for object libraries.
function(zr_common_usage t public)
  target_include_directories(${t} ${public} ${ZR_COMMON_DIR}/include)
  target_link_libraries(${t} ${public} OpenSSL::Crypto Threads::Threads PkgConfig::TINYXML
                                       zr_platform)
endfunction()
function(zr_common_compile t)
  # Only the shared library's extern "C" functions are visible (ZrApi.h).
  target_compile_options(${t} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_include_directories(${t} PRIVATE ${ZR_COMMON_DIR})
  zr_warnings(${t})
endfunction()

# The common sources in three sets (see above), as absolute paths:
# zr_common_sources(<flavoured> <api> <installer> <any>).
function(zr_common_sources out_flavoured out_api out_installer out_any)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ZR_COMMON_DIR}/*.cpp ${ZR_COMMON_DIR}/*.c)
  set(flavoured)
  set(api)
  set(installer)
  set(any)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${ZR_COMMON_DIR} ${src})
    if(rel IN_LIST ZR_COMMON_PER_FLAVOUR)
      list(APPEND flavoured ${src})
    elseif(rel IN_LIST ZR_COMMON_PER_API)
      list(APPEND api ${src})
    elseif(rel MATCHES "^setup/")
      list(APPEND installer ${src})
    else()
      list(APPEND any ${src})
    endif()
  endforeach()
  set(${out_flavoured} ${flavoured} PARENT_SCOPE)
  set(${out_api} ${api} PARENT_SCOPE)
  set(${out_installer} ${installer} PARENT_SCOPE)
  set(${out_any} ${any} PARENT_SCOPE)
endfunction()

function(zr_add_common target flavour)
  zr_common_sources(flavoured api installer any)
  # The SM2 field and point arithmetic is the inner loop of every SM2
  # operation: fully optimised in optimised builds. Its MULX code asks for
  # thirteen registers beside its memory operands: the frame pointer must be
  # free. The sanitizer builds compile it like everything else (their
  # operands are pointer registers, Sm2Field.h).
  set_source_files_properties(${ZR_COMMON_DIR}/pubkey/Sm2Field.cpp
                              ${ZR_COMMON_DIR}/pubkey/Sm2Point.cpp PROPERTIES COMPILE_OPTIONS
                              "${ZR_SM2_COMPILE_OPTIONS}")
  # The compiles the flavours share, made by the first flavour that needs them.
  if(NOT TARGET ZrCommonAnyObjects)
    add_library(ZrCommonAnyObjects OBJECT ${any})
    target_compile_definitions(ZrCommonAnyObjects PRIVATE ZR_FLAVOUR_ANY)
    zr_common_compile(ZrCommonAnyObjects)
    zr_common_usage(ZrCommonAnyObjects PRIVATE)
  endif()
  # ZrCommon/Source/setup/ holds what only the installer's builds have
  # beyond the shared library (their own functions, not variants of ours).
  set(shared $<TARGET_OBJECTS:ZrCommonAnyObjects>)
  if(NOT flavour MATCHES "^setup")
    list(FILTER flavoured EXCLUDE REGEX "^${ZR_COMMON_DIR}/setup/")
  else()
    if(NOT TARGET ZrCommonInstallerObjects)
      add_library(ZrCommonInstallerObjects OBJECT ${api} ${installer})
      target_compile_definitions(ZrCommonInstallerObjects PRIVATE ZR_FLAVOUR_INSTALLER
                                                                  ZR_INSTALLER_API)
      zr_common_compile(ZrCommonInstallerObjects)
      zr_common_usage(ZrCommonInstallerObjects PRIVATE)
    endif()
    list(APPEND shared $<TARGET_OBJECTS:ZrCommonInstallerObjects>)
  endif()
  string(TOUPPER "${flavour}" def)
  string(REPLACE "-" "_" def "${def}")
  if(flavour STREQUAL "lib")
    add_library(${target}Objects OBJECT ${flavoured} ${api})
    set(compiled ${target}Objects)
    add_library(${target} SHARED $<TARGET_OBJECTS:${target}Objects> ${shared})
    add_library(${target}Static STATIC $<TARGET_OBJECTS:${target}Objects> ${shared})
    set(linked ${target}Objects ${target} ${target}Static)
    zr_no_undefined(${target})
    target_link_options(${target} PRIVATE -Wl,--version-script=${ZR_COMMON_DIR}/ZrCommon.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZR_COMMON_DIR}/ZrCommon.map)
  elseif(flavour MATCHES "^(setup|setup-nolog)$")
    add_library(${target} STATIC ${flavoured} ${shared})
    set(compiled ${target})
    set(linked ${target})
    # The installer's exported signatures (ZrShareMemLock with a time-out),
    # for the build itself and its users.
    target_compile_definitions(${target} PUBLIC ZR_INSTALLER_API)
  else()
    message(FATAL_ERROR "zr_add_common: unknown flavour '${flavour}'")
  endif()
  target_compile_definitions(${compiled} PRIVATE ZR_FLAVOUR_${def})
  zr_common_compile(${compiled})
  foreach(t ${linked})
    zr_common_usage(${t} PUBLIC)
    if(NOT t STREQUAL target OR NOT flavour STREQUAL "lib")
      target_include_directories(${t} PUBLIC ${ZR_COMMON_DIR})
    endif()
  endforeach()
endfunction()

# One GoogleTest executable, run by CTest as one test (or SHARDS tests, each
# a share of its cases through GoogleTest's own sharding): a process per case
# costs more than most cases. A failing run prints the failing cases by name
# (--output-on-failure); the passing ones stay quiet (--gtest_brief).
#   zr_add_test(name SOURCES a.cpp b.cpp LIBS x y [RESOURCE_LOCK r] [TIMEOUT s]
#               [FIXTURES_REQUIRED f] [SHARDS n] [NO_PCH] [PRIVATE_NETWORK]
#               [ISOLATE Suite.Case ...] [ALONE a.cpp ...])
# ISOLATE: cases that need a process where no other case ran before them
# (they check a state the library starts in): each runs as a test of its own.
# PRIVATE_NETWORK: the test runs in network (and mount) namespaces of its own
# (tests/support/PrivateNetworkRun.cpp), so the services it starts on port
# 12000 run side by side with other tests'; skipped (failed under CI) where
# the kernel refuses them.
# ALONE: sources that a unity build (CMAKE_UNITY_BUILD, the checked build's)
# compiles on their own, because their file-local helpers share names with
# another source's of the same test.
# NO_PCH: the test's flags will differ from the others' (say, another
# optimisation level), so it cannot share their precompiled header.
# TIMEOUT is for the whole executable (or one shard); the default suits one
# that takes under a minute alone, as most do, on a busy two-core machine.
function(zr_add_test name)
  cmake_parse_arguments(T "NO_PCH;PRIVATE_NETWORK" "RESOURCE_LOCK;TIMEOUT;FIXTURES_REQUIRED;SHARDS"
                        "SOURCES;LIBS;ISOLATE;ALONE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_ALONE)
    set_source_files_properties(${T_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${name} PRIVATE zr_test_support GTest::gtest_main GTest::gmock ${T_LIBS})
  zr_warnings(${name})
  if(ZR_SANITIZE)
    # Test code is mostly assertion macros: unoptimised it compiles several
    # times faster, and the code it exercises keeps its own optimisation.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  zr_test_compile_options(${name} ${T_NO_PCH})
  set(props)
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_FIXTURES_REQUIRED)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURES_REQUIRED})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 240)
  endif()
  list(APPEND props TIMEOUT ${T_TIMEOUT})
  set(command ${name} --gtest_brief=1)
  if(T_PRIVATE_NETWORK)
    set(command zr_private_network $<TARGET_FILE:${name}> --gtest_brief=1)
    list(APPEND props SKIP_RETURN_CODE 77)
  endif()
  foreach(c ${T_ISOLATE})
    add_test(NAME ${name}/${c} COMMAND ${command} --gtest_filter=${c})
    set_tests_properties(${name}/${c} PROPERTIES ${props})
  endforeach()
  if(T_ISOLATE)
    string(JOIN ":" isolated ${T_ISOLATE})
    list(APPEND command --gtest_filter=-${isolated})
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES ${props})
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}/${i} COMMAND ${command})
      set_tests_properties(${name}/${i} PROPERTIES ${props} ENVIRONMENT
                           "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
endfunction()

# What every test executable's own code is compiled with beyond its
# warnings. The fuzzer's coverage hooks are for the code under test only.
# The sanitizer build shares one precompiled GoogleTest header among the
# tests compiled alike (zr_test_pch, tests/support).
function(zr_test_compile_options target no_pch)
  if(ZR_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(ZR_SANITIZE AND TARGET zr_test_pch AND NOT target STREQUAL "zr_test_pch" AND NOT no_pch)
    target_precompile_headers(${target} REUSE_FROM zr_test_pch)
  endif()
endfunction()
