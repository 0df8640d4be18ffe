# cmake -DOBJECTS=file[;...] -DNM=nm [-DLIBRARY=file -DOBJDUMP=objdump] -P CheckNoStaticStorage.cmake
# Fails if the object files keep state of their own beyond a call: a symbol defined in writable
# data (.data, .bss, thread-local sections; read-only-after-relocation data is not writable), or
# a reference to the machinery of statics built on first use and of thread-local variables
# (__cxa_guard_*, _ZGV guard variables, _Init_thread_*, Microsoft's ?$TSS and ?$S guards, the TLS
# index, emulated TLS, destructors registered at exit). With LIBRARY, the linked library must
# import none of that machinery either. Left alone: what the compiler emits for exceptions and
# type information (DW.ref.* pointers for unwinding, Microsoft's ??_R0 type descriptors, whose
# cached names its runtime writes), and the runtime's and linker's own data in the linked library.
cmake_minimum_required(VERSION 3.25)

set(machinery "__cxa_guard_(acquire|release|abort)|_ZGV|_ZTH|_ZTW|_Init_thread_(header|footer|epoch|abort)"
  "|[?][$]TSS|[?][$]S[0-9]+@|_tls_index|__tls_get_addr|__emutls_|__cxa_thread_atexit|__cxa_atexit|(^|_)atexit$")
string(JOIN "" machinery ${machinery})
# Only the names that a library imports at run time, none of which its start-up code needs.
set(imported_machinery "__cxa_guard_(acquire|release|abort)|_Init_thread_(header|footer|epoch|abort)"
  "|__tls_get_addr|__emutls_get_address|__cxa_thread_atexit")
string(JOIN "" imported_machinery ${imported_machinery})
set(writable_section "^\\.(data|bss|tdata|tbss|tls)([.$].*)?$")
set(compiler_data "^(DW\\.ref\\.|[?][?]_R0)")

set(found "")
list(FILTER OBJECTS EXCLUDE REGEX "\\.res$")  # compiled version resources hold no symbols
foreach(object IN LISTS OBJECTS)
  # System V format: name|value|class|type|size|line|section. LLVM's nm leaves the section empty
  # for COFF; there the class letter says data (d, D) or zero-initialised data (b, B).
  execute_process(COMMAND ${NM} -f sysv ${object} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read the symbols of ${object}; rebuild it and run the check again.")
  endif()
  string(REPLACE ";" "\\;" dump "${dump}")
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  set(hits "")
  foreach(line IN LISTS lines)
    string(REPLACE "|" ";" fields "${line}")
    list(LENGTH fields count)
    if(count LESS 7)
      continue()
    endif()
    list(GET fields 0 name)
    list(GET fields 2 class)
    list(GET fields 6 section)
    string(STRIP "${name}" name)
    string(STRIP "${class}" class)
    string(STRIP "${section}" section)
    if(name MATCHES "^\\." OR name STREQUAL section)
      continue()  # section symbols
    endif()
    if(name MATCHES "${machinery}")
      list(APPEND hits "${name}")
      continue()
    endif()
    if(name MATCHES "${compiler_data}")
      continue()
    endif()
    if(section STREQUAL "")
      set(writable OFF)
      if(class MATCHES "^[dDbB]$")
        set(writable ON)
      endif()
    elseif(section MATCHES "${writable_section}" AND NOT section MATCHES "^\\.data\\.rel\\.ro")
      set(writable ON)
    else()
      set(writable OFF)
    endif()
    if(writable)
      if(section STREQUAL "")
        set(section "class ${class}")
      endif()
      list(APPEND hits "${name} (${section})")
    endif()
  endforeach()
  if(hits)
    list(REMOVE_DUPLICATES hits)
    list(JOIN hits ", " hits)
    get_filename_component(object_name ${object} NAME)
    list(APPEND found "${object_name}: ${hits}")
  endif()
endforeach()

if(LIBRARY)
  if(LIBRARY MATCHES "\\.dll$")
    set(reader ${OBJDUMP} -p)
  else()
    set(reader ${OBJDUMP} -T)
  endif()
  execute_process(COMMAND ${reader} ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}; rebuild it and run the check again.")
  endif()
  string(REGEX MATCHALL "[A-Za-z0-9_]*(${imported_machinery})[A-Za-z0-9_@]*" imported "${dump}")
  if(imported)
    list(REMOVE_DUPLICATES imported)
    list(JOIN imported ", " imported)
    get_filename_component(library_name ${LIBRARY} NAME)
    list(APPEND found "${library_name} imports ${imported}")
  endif()
endif()

if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "The library keeps static storage of its own:\n  ${found}\nKeep such state in the "
    "interface object or make it constexpr.")
endif()
list(LENGTH OBJECTS count)
message(STATUS "None of ${count} object files keeps static storage of its own.")
