# Warnings for the project's own code; third-party headers come in as SYSTEM includes.
function(velgrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VELGRIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
