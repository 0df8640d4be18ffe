# Strict warnings for our own targets; third-party code keeps its own flags.
function(qelext_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QELEXT_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
      -Wold-style-cast -Woverloaded-virtual
      $<$<BOOL:${QELEXT_WERROR}>:-Werror>)
  endif()
endfunction()
