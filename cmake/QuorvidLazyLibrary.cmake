# quorvid_lazy_library(<target> PACKAGE <imported target> ... [LOAD_TIME <library name> ...]
#                      [AT_START_UNDER_SANITIZERS])
# quorvid_lazy_library(<target> SONAME <name> SYMBOLS <function> ...)
#
# A static library that stands in for a shared library's functions and loads
# the library the first time one of them is called. Linking it instead of
# the package keeps the package's libraries (and everything they pull in:
# FFmpeg's come with a hundred more) out of the program's load, where they
# would delay every start although the start itself calls none of them.
#
# Each function gets a two-instruction entry that jumps through a slot; the
# slot first leads to a resolver (platform/lazyload) that opens the library
# by its soname, asks it for the function and rewrites the slot, so every
# later call costs one indirect jump. The entries are hidden: each program
# or shared library that links the target has its own slots, and none of
# them exports the package's names.
#
# With PACKAGE the functions are every one the packages' libraries export,
# read from the libraries at configure time, and the target carries the
# packages' headers and compile options. A library whose file name contains
# one of the LOAD_TIME names is linked as usual instead (one the program
# loads at start anyway, or whose variables callers read). SYMBOLS names the
# functions for a library that may not exist (the tests of the failure path).
#
# Only functions are reached this way: a caller must not read a variable of
# a lazily loaded library (see LazyGStreamer.h for GStreamer's).
#
# Only x86-64 has the entries; elsewhere a PACKAGE target links the package
# as usual, and so does one marked AT_START_UNDER_SANITIZERS in a sanitizer
# build: with GStreamer's, the sound, JPEG and X extension libraries opened
# after start, LeakSanitizer's scan at exit crashed (its tracer, "Tracer
# caught signal 11") in a few tests of every run; those builds test the
# program's code, not when its libraries load.
include_guard(GLOBAL)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUORVID_LAZY_LIBRARIES ON)
  enable_language(ASM)
else()
  set(QUORVID_LAZY_LIBRARIES OFF)
endif()

function(_quorvid_lazy_exports library out_soname out_functions)
  get_filename_component(real "${library}" REALPATH)
  execute_process(COMMAND ${CMAKE_READELF} -d "${real}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
    message(FATAL_ERROR "quorvid_lazy_library: no soname in ${library}")
  endif()
  set(${out_soname} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  execute_process(COMMAND ${CMAKE_NM} -D --defined-only --format=posix "${real}"
                  OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "quorvid_lazy_library: cannot list the functions of ${library}")
  endif()
  # "name[@version] type value size": functions are T, W (weak) or i (indirect).
  # Names may start with "_" (GStreamer's macros call some such); the
  # library's own _init and _fini are not for callers.
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]*(@@?[A-Za-z0-9_.]+)? [TWi]" rows "${table}")
  set(functions "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n?([A-Za-z0-9_]+).*" "\\1" name "${row}")
    if(NOT name MATCHES "^_(init|fini)$")
      list(APPEND functions "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES functions)
  set(${out_functions} "${functions}" PARENT_SCOPE)
endfunction()

function(quorvid_lazy_library target)
  cmake_parse_arguments(L "AT_START_UNDER_SANITIZERS" "SONAME" "PACKAGE;SYMBOLS;LOAD_TIME" ${ARGN})
  if(L_PACKAGE AND (NOT QUORVID_LAZY_LIBRARIES OR (L_AT_START_UNDER_SANITIZERS AND QUORVID_SANITIZE)))
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_PACKAGE})
    return()
  endif()

  set(sonames "")
  set(names "")
  set(owners "")
  set(loadTime "")
  if(L_PACKAGE)
    set(libraries "")
    foreach(package IN LISTS L_PACKAGE)
      get_target_property(packageLibraries ${package} INTERFACE_LINK_LIBRARIES)
      list(APPEND libraries ${packageLibraries})
    endforeach()
    list(REMOVE_DUPLICATES libraries)
    set(index 0)
    foreach(library IN LISTS libraries)
      if(NOT IS_ABSOLUTE "${library}")
        continue()
      endif()
      get_filename_component(file "${library}" NAME)
      set(atStart OFF)
      foreach(kept IN LISTS L_LOAD_TIME)
        string(FIND "${file}" "${kept}" at)
        if(NOT at EQUAL -1)
          set(atStart ON)
        endif()
      endforeach()
      if(atStart)
        list(APPEND loadTime "${library}")
        continue()
      endif()
      _quorvid_lazy_exports("${library}" soname functions)
      list(APPEND sonames "${soname}")
      foreach(name IN LISTS functions)
        if(NOT name IN_LIST names)
          list(APPEND names "${name}")
          list(APPEND owners ${index})
        endif()
      endforeach()
      math(EXPR index "${index} + 1")
    endforeach()
  else()
    list(APPEND sonames "${L_SONAME}")
    foreach(name IN LISTS L_SYMBOLS)
      list(APPEND names "${name}")
      list(APPEND owners 0)
    endforeach()
  endif()
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "quorvid_lazy_library(${target}): no functions")
  endif()

  set(prefix "${target}_lazy")
  string(CONCAT asm "/* Generated by quorvid_lazy_library for ${target}. */\n"
          "\t.section .note.GNU-stack,\"\",@progbits\n\n"
          "\t.data\n\t.balign 8\n\t.globl ${prefix}_slots\n\t.hidden ${prefix}_slots\n${prefix}_slots:\n")
  set(entries "")
  set(resolvers "")
  set(nameTable "")
  set(ownerTable "")
  set(index 0)
  foreach(name owner IN ZIP_LISTS names owners)
    string(APPEND asm "\t.quad .Lresolve_${index}\n")
    string(APPEND entries "\t.globl ${name}\n\t.hidden ${name}\n\t.type ${name}, @function\n${name}:\n"
                          "\tjmp *${prefix}_slots+${index}*8(%rip)\n\t.size ${name}, .-${name}\n")
    string(APPEND resolvers ".Lresolve_${index}:\n\tmovl $${index}, %r11d\n\tjmp .Lresolve\n")
    string(APPEND nameTable "    \"${name}\",\n")
    string(APPEND ownerTable "${owner},")
    math(EXPR index "${index} + 1")
  endforeach()
  # The resolver is reached with the caller's arguments still in registers:
  # keep every argument register (and %al, the vector count of a variadic
  # call) across the C++ resolver, then jump to the function as if called.
  string(APPEND asm "\n\t.text\n${entries}\n${resolvers}\n"
    ".Lresolve:\n\t.cfi_startproc\n"
    "\tpushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n"
    "\tmovq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n"
    "\tpushq %rdi\n\tpushq %rsi\n\tpushq %rdx\n\tpushq %rcx\n\tpushq %r8\n\tpushq %r9\n\tpushq %rax\n\tpushq %r10\n"
    "\tsubq $128, %rsp\n"
    "\tmovdqu %xmm0, 0(%rsp)\n\tmovdqu %xmm1, 16(%rsp)\n\tmovdqu %xmm2, 32(%rsp)\n\tmovdqu %xmm3, 48(%rsp)\n"
    "\tmovdqu %xmm4, 64(%rsp)\n\tmovdqu %xmm5, 80(%rsp)\n\tmovdqu %xmm6, 96(%rsp)\n\tmovdqu %xmm7, 112(%rsp)\n"
    "\tmovl %r11d, %edi\n\tcall ${prefix}_resolve\n\tmovq %rax, %r11\n"
    "\tmovdqu 0(%rsp), %xmm0\n\tmovdqu 16(%rsp), %xmm1\n\tmovdqu 32(%rsp), %xmm2\n\tmovdqu 48(%rsp), %xmm3\n"
    "\tmovdqu 64(%rsp), %xmm4\n\tmovdqu 80(%rsp), %xmm5\n\tmovdqu 96(%rsp), %xmm6\n\tmovdqu 112(%rsp), %xmm7\n"
    "\taddq $128, %rsp\n"
    "\tpopq %r10\n\tpopq %rax\n\tpopq %r9\n\tpopq %r8\n\tpopq %rcx\n\tpopq %rdx\n\tpopq %rsi\n\tpopq %rdi\n"
    "\tpopq %rbp\n\t.cfi_def_cfa %rsp, 8\n"
    "\tjmp *%r11\n\t.cfi_endproc\n")

  set(sonameTable "")
  foreach(soname IN LISTS sonames)
    string(APPEND sonameTable "    \"${soname}\",\n")
  endforeach()
  list(LENGTH sonames libraryCount)
  string(CONCAT cpp "// Generated by quorvid_lazy_library for ${target}.\n"
    "#include \"platform/lazyload/LazyLibrary.h\"\n\n"
    "namespace {\n"
    "const char* const kLibraries[] = {\n${sonameTable}};\n"
    "std::atomic<void*> handles[${libraryCount}];\n"
    "const char* const kFunctions[] = {\n${nameTable}};\n"
    "const unsigned char kOwners[] = {${ownerTable}};\n"
    "} // namespace\n\n"
    "extern \"C\" void* ${prefix}_slots[];\n\n"
    "extern \"C\" __attribute__((visibility(\"hidden\"))) void* ${prefix}_resolve(unsigned index)\n{\n"
    "    static const quorvid::platform::lazyload::LazySet set{kLibraries, handles, kFunctions, kOwners, ${prefix}_slots};\n"
    "    return quorvid::platform::lazyload::Resolve(set, index);\n}\n")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/lazy")
  # Written through a copy so that an unchanged source is not rebuilt.
  file(WRITE "${dir}/${target}.S.new" "${asm}")
  file(WRITE "${dir}/${target}.cpp.new" "${cpp}")
  configure_file("${dir}/${target}.S.new" "${dir}/${target}.S" COPYONLY)
  configure_file("${dir}/${target}.cpp.new" "${dir}/${target}.cpp" COPYONLY)
  add_library(${target} STATIC "${dir}/${target}.S" "${dir}/${target}.cpp")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PRIVATE qv_platform_lazyload)
  foreach(package IN LISTS L_PACKAGE)
    # The packages' headers and options, not their libraries.
    target_include_directories(${target} SYSTEM INTERFACE
      $<TARGET_PROPERTY:${package},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} INTERFACE $<TARGET_PROPERTY:${package},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
  if(loadTime)
    target_link_libraries(${target} INTERFACE ${loadTime})
  endif()
endfunction()
