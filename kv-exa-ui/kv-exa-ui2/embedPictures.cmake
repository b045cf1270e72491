# Writes OUTPUT, a C++ source holding the PNG files given in PICTURES (a
# ;-list of paths) as byte arrays and the table declared in kvPicturesData.h.
set(body "// Generated from res/*.png by embedPictures.cmake; do not edit.\n#include \"kvPicturesData.h\"\n\n")
set(table "")
set(count 0)
foreach(path ${PICTURES})
    get_filename_component(name ${path} NAME_WE)
    # "os-win" is looked up by its file name, its array needs a C name
    string(MAKE_C_IDENTIFIER "picture_${name}" array)
    file(READ ${path} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "static const unsigned char ${array}[] = {${bytes}};\n")
    string(APPEND table "    {\"${name}\", ${array}, sizeof ${array}},\n")
    math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "\nconst kvPictureData kvPictureTable[] = {\n${table}};\nconst size_t kvPictureCount = ${count};\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
