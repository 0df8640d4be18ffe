# cmake -DOBJECTS=file[;...] -DOBJDUMP=objdump -P CheckNoInitializers.cmake
# Fails unless none of the object files registers code to run when the library is loaded or
# unloaded: no initialiser or finaliser sections (.init_array, .fini_array, .ctors, .dtors on ELF
# and MinGW; .CRT$XC*, .CRT$XI*, .CRT$XP*, .CRT$XT* with Microsoft's ABI) and no dynamic
# initialiser or finaliser functions (_GLOBAL__sub_I_/_D_, ??__E/??__F).
cmake_minimum_required(VERSION 3.25)

set(found "")
list(FILTER OBJECTS EXCLUDE REGEX "\\.res$")  # compiled version resources hold no code
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${OBJDUMP} -h -t ${object} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${object}.")
  endif()
  string(REGEX MATCHALL "(\\.init_array|\\.fini_array|\\.ctors|\\.dtors|\\.CRT\\$X[CIPT][A-Z]*|_GLOBAL__sub_[ID]_[A-Za-z0-9_.]*|\\?\\?__[EF][^ \n]*)"
    hits "${dump}")
  if(hits)
    list(REMOVE_DUPLICATES hits)
    list(JOIN hits ", " hits)
    get_filename_component(name ${object} NAME)
    list(APPEND found "${name}: ${hits}")
  endif()
endforeach()
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "Code would run when the library loads or unloads:\n  ${found}\nMake such constants constexpr "
    "or build them on first use.")
endif()
list(LENGTH OBJECTS count)
message(STATUS "None of ${count} object files runs code at load or unload.")
