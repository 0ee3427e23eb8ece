# Shell files the build writes. Every value lands in single quotes, so a folder named with spaces,
# quotes, "$" or "`" reads back unchanged.

# shell_quote(OUT VALUE): VALUE as one shell word ('it'\''s').
function(shell_quote out value)
  string(REPLACE "'" "'\\''" escaped "${value}")
  set(${out} "'${escaped}'" PARENT_SCOPE)
endfunction()

# write_shell_env(PATH NAME VALUE [NAME VALUE ...]): NAME=VALUE lines for sh to source.
function(write_shell_env path)
  set(text "")
  list(LENGTH ARGN count)
  math(EXPR last "${count} - 1")
  foreach(at RANGE 0 ${last} 2)
    math(EXPR value_at "${at} + 1")
    list(GET ARGN ${at} name)
    list(GET ARGN ${value_at} value)
    shell_quote(word "${value}")
    string(APPEND text "${name}=${word}\n")
  endforeach()
  file(WRITE "${path}" "${text}")
endfunction()

# write_wine_runner(PATH WINE_ROOT): the script that runs a Windows program under Wine in the
# prefix WINE_ROOT/prefix, with WINE_ROOT/home as HOME.
function(write_wine_runner path wine_root)
  shell_quote(WINE_ROOT_WORD "${wine_root}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-run.sh.in" "${path}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# write_wine_test_runner(PATH WINE_RUN): the script through which ctest runs a test program with
# WINE_RUN (a script written by write_wine_runner).
function(write_wine_test_runner path wine_run)
  shell_quote(WINE_RUN_WORD "${wine_run}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-test.sh.in" "${path}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
