# cmake -DINPUT=<file> -DOUTPUT=<header> -P embed_file.cmake
# Writes the bytes of INPUT as the body of a C++ array initialiser, and
# touches OUTPUT only when they changed.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new" "// The bytes of ${name}, generated at build time by cmake/embed_file.cmake.\n${bytes}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
