# cmake -DIN=<schema.json> -DOUT=<source.cpp> -P EmbedSchema.cmake
# Writes the schema's bytes as a character array, which no compiler's limit on string literals
# touches.
file(READ "${IN}" bytes HEX)
string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUT}.new" "// Made from docs/qelext-trace.schema.json by EmbedSchema.cmake.\nextern const char kTraceSchemaText[];\nconst char kTraceSchemaText[] = {${bytes}'\\0'};\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
