// libFuzzer harness for kv_json_obj_decode: any input either fails cleanly or
// gives a document whose encoding decodes to the same encoding.
//
// Build and run: see fuzz/README.md.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "kv_json.h"
#include "kv_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kvfuzz::quiet_reports();
    kv_json_obj *obj = nullptr;
    if (kv_json_obj_decode(&obj, reinterpret_cast<const char *>(data), size)) {
        if (obj)
            abort();  // a failed decode leaves the variable empty
        return 0;
    }
    char *text = nullptr;
    size_t length = 0;
    if (kv_json_obj_encode_(obj, &text, &length) == 0) {
        if (length == 0 || text[length - 1] != '\0' || strlen(text) != length - 1)
            abort();
        kv_json_obj *again = nullptr;
        char *text2 = nullptr;
        size_t length2 = 0;
        if (kv_json_obj_decode(&again, text, length) || kv_json_obj_encode_(again, &text2, &length2) ||
            length2 != length || memcmp(text, text2, length) != 0)
            abort();
        free(text2);
        kv_json_obj_free(&again);
        free(text);
    }
    kv_json_obj_free(&obj);
    return 0;
}
