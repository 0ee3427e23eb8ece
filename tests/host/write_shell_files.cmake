# cmake -DOUT=FOLDER -P write_shell_files.cmake: writes, with the build's own functions, the Wine
# runners (prefix under FOLDER/wine) and a settings file (FOLDER/settings.env) into FOLDER.
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ShellFiles.cmake")
write_wine_runner("${OUT}/wine-run.sh" "${OUT}/wine")
write_wine_test_runner("${OUT}/wine-test.sh" "${OUT}/wine-run.sh")
write_shell_env("${OUT}/settings.env" PORT "44443" FOLDER "${OUT}/bucket" EMPTY "" ZERO "0")
