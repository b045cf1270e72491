// JSON document helpers over jansson: two handle types with fixed ownership
// rules, 0/1 results, and one output format (four-space indent, sorted keys).
#include "kv_json.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_buffer.h"
#include "kv_file.h"
#include "kv_log.h"

namespace {

const size_t kEncodeStart = 256;
const size_t kEncodeFlags = JSON_INDENT(4) | JSON_SORT_KEYS;

// A printf precision is an int: texts longer than that are shown cut.
int shown_length(size_t length)
{
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int obj_wrap(kv_json_obj **slot, json_t *value)
{
    // takes a reference of its own on value
    kv_json_obj *obj = static_cast<kv_json_obj *>(calloc(1, sizeof(kv_json_obj)));
    if (!obj)
        return 1;
    obj->value = json_incref(value);
    *slot = obj;
    return 0;
}

int obj_set(kv_json_obj *obj, const char *key, json_t *value)
{
    // consumes the caller's reference on value; a failed set keeps the old member
    if (!value)
        return 1;
    if (!obj->value || !json_is_object(obj->value)) {
        json_decref(value);
        return 1;
    }
    return json_object_set_new(obj->value, key, value) == 0 ? 0 : 1;
}

// Grows the encoding buffer so that at least `need` more bytes fit.
int encode_grow(kv_json_obj *obj, size_t need)
{
    size_t room = obj->limit - obj->position;
    if (need <= room)
        return 0;
    size_t grown = kv_json_grown_capacity(obj->limit, need - room);
    if (grown == 0)
        return 1;
    char *text = static_cast<char *>(realloc(obj->text, grown));
    if (!text)
        return 1;
    obj->text = text;
    obj->limit = grown;
    return 0;
}

int encode_writer(const char *buffer, size_t size, void *data)
{
    kv_json_obj *obj = static_cast<kv_json_obj *>(data);
    if (size == 0)
        return 0;
    if (encode_grow(obj, size))
        return -1;
    memcpy(obj->text + obj->position, buffer, size);
    obj->position += size;
    return 0;
}

size_t decode_reader(void *buffer, size_t buflen, void *data)
{
    kv_json_obj *obj = static_cast<kv_json_obj *>(data);
    size_t left = obj->limit - obj->position;
    size_t n = buflen < left ? buflen : left;
    if (n == 0)
        return 0;
    memcpy(buffer, obj->text + obj->position, n);
    obj->position += n;
    return n;
}

void cursor_clear(kv_json_obj *obj)
{
    obj->text = nullptr;
    obj->position = 0;
    obj->limit = 0;
}

// Reader over a file descriptor; a read error ends the parse as an error.
size_t kv_json_obj_decode_file_cb(void *buffer, size_t buflen, void *data)
{
    int fd = *static_cast<int *>(data);
    for (;;) {
        ssize_t n = read(fd, buffer, buflen);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        SYSERR_ERRNO("failed to read json object");
        return static_cast<size_t>(-1);
    }
}

}  // namespace

size_t kv_json_grown_capacity(size_t capacity, size_t shortfall)
{
    if (capacity == 0)
        return 0;
    size_t k = shortfall / capacity + (shortfall % capacity != 0);
    if (k == 0)
        k = 1;
    if (k == SIZE_MAX || capacity > SIZE_MAX / (k + 1))
        return 0;
    return capacity * (k + 1);
}

int kv_json_obj_init(kv_json_obj **obj)
{
    if (!obj || *obj)
        return 1;
    json_t *value = json_object();
    if (!value)
        return 1;
    int rc = obj_wrap(obj, value);
    json_decref(value);
    return rc;
}

int kv_json_obj_free(kv_json_obj **obj)
{
    if (!obj || !*obj)
        return 1;
    json_decref((*obj)->value);
    free(*obj);
    *obj = nullptr;
    return 0;
}

int kv_json_arr_init(kv_json_arr **arr)
{
    if (!arr || *arr)
        return 1;
    kv_json_arr *handle = static_cast<kv_json_arr *>(calloc(1, sizeof(kv_json_arr)));
    if (!handle)
        return 1;
    handle->value = json_array();
    if (!handle->value) {
        free(handle);
        return 1;
    }
    *arr = handle;
    return 0;
}

int kv_json_arr_free(kv_json_arr **arr)
{
    if (!arr || !*arr)
        return 1;
    json_decref((*arr)->value);
    free(*arr);
    *arr = nullptr;
    return 0;
}

int kv_json_obj_number(kv_json_obj *obj, const char *key, uint64_t value)
{
    if (SYSERR_CHECK_ARGS(2, obj, key))
        return 1;
    // the 64 bits are stored as they are; kv_json_obj_get_number gives them back
    return obj_set(obj, key, json_integer(static_cast<json_int_t>(value)));
}

int kv_json_obj_string(kv_json_obj *obj, const char *key, const char *text, size_t length)
{
    if (SYSERR_CHECK_ARGS(3, obj, key, text))
        return 1;
    return obj_set(obj, key, json_stringn(text, length));
}

int kv_json_obj_null(kv_json_obj *obj, const char *key)
{
    if (SYSERR_CHECK_ARGS(2, obj, key))
        return 1;
    return obj_set(obj, key, json_null());
}

int kv_json_obj_number_string(kv_json_obj *obj, const char *key, uint64_t value)
{
    char *text = nullptr;
    uint64_t length = 0;
    if (format_u64(value, &text, &length))
        return SYSERR("failed to convert %lu to string", static_cast<unsigned long>(value));
    int rc = kv_json_obj_string(obj, key, text, length);
    free(text);
    return rc;
}

int kv_json_obj_get_number(kv_json_obj *obj, const char *key, uint64_t *value)
{
    if (SYSERR_CHECK_ARGS(3, obj, key, value))
        return 1;
    json_t *member = json_object_get(obj->value, key);
    if (!json_is_integer(member))
        return 1;
    *value = static_cast<uint64_t>(json_integer_value(member));
    return 0;
}

int kv_json_obj_get_string(kv_json_obj *obj, const char *key, const char **text, size_t *length)
{
    if (SYSERR_CHECK_ARGS(4, obj, key, text, length))
        return 1;
    json_t *member = json_object_get(obj->value, key);
    if (!json_is_string(member))
        return 1;
    *text = json_string_value(member);
    *length = json_string_length(member);
    return 0;
}

bool kv_json_obj_holds_object(const kv_json_obj *obj)
{
    return obj && json_is_object(obj->value);
}

int kv_json_obj_is_null(kv_json_obj *obj, const char *key)
{
    if (SYSERR_CHECK_ARGS(2, obj, key))
        return 1;
    return json_is_null(json_object_get(obj->value, key)) ? 0 : 1;
}

int kv_json_obj_get_number_string(kv_json_obj *obj, const char *key, uint64_t *value)
{
    const char *text = nullptr;
    size_t length = 0;
    json_t *member = obj && key ? json_object_get(obj->value, key) : nullptr;
    if (!json_is_string(member) || !value)
        return SYSERR("failed to get number string by key %s", key ? key : "(null)");
    text = json_string_value(member);
    length = json_string_length(member);
    // Only plain decimal digits: strtoull alone would take "-1" as the largest
    // value and skip leading blanks, and an empty text as 0.
    bool digits = length > 0;
    for (size_t i = 0; digits && i < length; i++)
        digits = text[i] >= '0' && text[i] <= '9';
    uint64_t parsed = 0;
    if (!digits || parse_u64(text, length, &parsed))
        return SYSERR("failed to convert %.*s to uint64_t", shown_length(length), text);
    *value = parsed;
    return 0;
}

int kv_json_obj_object(kv_json_obj *obj, const char *key, kv_json_obj *child)
{
    if (SYSERR_CHECK_ARGS(3, obj, key, child))
        return 1;
    // an object stored in itself would never be freed and cannot be encoded
    if (!child->value || child->value == obj->value)
        return 1;
    return obj_set(obj, key, json_incref(child->value));
}

int kv_json_obj_get_object(kv_json_obj *obj, const char *key, kv_json_obj **child)
{
    if (SYSERR_CHECK_ARGS(3, obj, key, child))
        return 1;
    if (*child)
        return 1;
    json_t *member = json_object_get(obj->value, key);
    if (!json_is_object(member))
        return 1;
    return obj_wrap(child, member);
}

int kv_json_obj_array(kv_json_obj *obj, const char *key, kv_json_arr *arr)
{
    if (SYSERR_CHECK_ARGS(3, obj, key, arr))
        return 1;
    if (!arr->value)
        return 1;
    return obj_set(obj, key, json_incref(arr->value));
}

int kv_json_obj_get_array(kv_json_obj *obj, const char *key, kv_json_arr **arr)
{
    if (SYSERR_CHECK_ARGS(3, obj, key, arr))
        return 1;
    if (*arr)
        return 1;
    json_t *member = json_object_get(obj->value, key);
    if (!json_is_array(member))
        return 1;
    kv_json_arr *handle = static_cast<kv_json_arr *>(calloc(1, sizeof(kv_json_arr)));
    if (!handle)
        return 1;
    handle->value = json_incref(member);
    *arr = handle;
    return 0;
}

int kv_json_obj_keys(kv_json_obj *obj, kv_json_arr **keys)
{
    if (!obj || !keys)
        return 1;
    kv_json_arr *list = nullptr;
    if (*keys || kv_json_arr_init(&list))
        return SYSERR("failed to create array");
    int failed = 0;
    for (void *it = json_object_iter(obj->value); it; it = json_object_iter_next(obj->value, it)) {
        const char *key = json_object_iter_key(it);
        size_t length = json_object_iter_key_len(it);
        if (kv_json_arr_string(list, key, length)) {
            SYSERR("failed to add key to array -- %.*s", shown_length(length), key);
            failed = 1;
        }
    }
    if (failed) {
        kv_json_arr_free(&list);
        return 1;
    }
    *keys = list;
    return 0;
}

int kv_json_obj_each_key(kv_json_obj *obj, void (*visit)(const char *key, size_t length, void *context),
                         void *context)
{
    if (!obj || !visit || !json_is_object(obj->value))
        return 1;
    for (void *it = json_object_iter(obj->value); it; it = json_object_iter_next(obj->value, it))
        visit(json_object_iter_key(it), json_object_iter_key_len(it), context);
    return 0;
}

int kv_json_arr_size(kv_json_arr *arr, size_t *count)
{
    if (SYSERR_CHECK_ARGS(2, arr, count))
        return 1;
    *count = json_array_size(arr->value);
    return 0;
}

int kv_json_arr_object(kv_json_arr *arr, kv_json_obj *obj)
{
    if (SYSERR_CHECK_ARGS(2, arr, obj))
        return 1;
    if (!obj->value || !json_is_array(arr->value))
        return 1;
    return json_array_append(arr->value, obj->value) == 0 ? 0 : 1;
}

int kv_json_arr_get_object(kv_json_arr *arr, kv_json_obj **obj, size_t index)
{
    if (SYSERR_CHECK_ARGS(2, arr, obj))
        return 1;
    if (*obj || index >= json_array_size(arr->value))
        return 1;
    json_t *element = json_array_get(arr->value, index);
    if (!json_is_object(element))
        return 1;
    return obj_wrap(obj, element);
}

int kv_json_arr_string(kv_json_arr *arr, const char *text, size_t length)
{
    if (SYSERR_CHECK_ARGS(2, arr, text))
        return 1;
    if (length == 0 || !json_is_array(arr->value))
        return SYSERR("invalid paramaters");
    json_t *string = json_stringn(text, length);
    if (!string)
        return SYSERR("failed to create string -- %.*s", shown_length(length), text);
    if (json_array_append_new(arr->value, string))
        return SYSERR("failed to append string to array");
    return 0;
}

int kv_json_arr_get_string(kv_json_arr *arr, const char **text, size_t *length, size_t index)
{
    json_t *element = arr ? json_array_get(arr->value, index) : nullptr;
    if (!json_is_string(element) || !text || !length)
        return SYSERR("failed to get string at index -- %zu", index);
    *text = json_string_value(element);
    *length = json_string_length(element);
    return 0;
}

int kv_json_obj_encode_(kv_json_obj *obj, char **text, size_t *length)
{
    if (SYSERR_CHECK_ARGS(3, obj, text, length))
        return 1;
    if (!obj->value)
        return 1;
    obj->text = static_cast<char *>(calloc(1, kEncodeStart));
    if (!obj->text)
        return 1;
    obj->position = 0;
    obj->limit = kEncodeStart;
    // the terminator needs one byte of room after the text
    if (json_dump_callback(obj->value, encode_writer, obj, kEncodeFlags) != 0 || encode_grow(obj, 1)) {
        free(obj->text);
        cursor_clear(obj);
        return 1;
    }
    obj->text[obj->position] = '\0';
    *text = obj->text;
    *length = obj->position + 1;
    cursor_clear(obj);
    return 0;
}

int kv_json_obj_encode_file(kv_json_obj *obj, const char *path)
{
    char *text = nullptr;
    size_t length = 0;
    if (kv_json_obj_encode_(obj, &text, &length))
        return SYSERR("failed to encode json object");
    while (length > 0 && text[length - 1] == '\0')
        length--;
    if (!path || !*path) {
        free(text);
        errno = EINVAL;
        return SYSERR_ERRNO("failed to create json file on '%s'", path ? path : "(null)");
    }

    // The new text replaces the file in one rename (kv_file): a failed write
    // never cuts the previous document.
    kv_file_result written = kv_file_write_atomic(path, text, length);
    int saved = errno;
    free(text);
    errno = saved;
    switch (written) {
    case kv_file_written:
        return 0;
    case kv_file_write_failed:
        return SYSERR_ERRNO("failed to write json file");
    default:
        return SYSERR_ERRNO("failed to create json file on '%s'", path);
    }
}

int kv_json_obj_decode(kv_json_obj **obj, const char *text, size_t length)
{
    if (!obj || *obj || !text || length < 2)
        return 1;
    kv_json_obj *handle = static_cast<kv_json_obj *>(calloc(1, sizeof(kv_json_obj)));
    if (!handle)
        return 1;
    // the handle reads the caller's text but never owns it
    handle->text = const_cast<char *>(text);
    handle->position = 0;
    handle->limit = length - 1;
    json_error_t error;
    handle->value = json_load_callback(decode_reader, handle, 0, &error);
    cursor_clear(handle);
    if (!handle->value) {
        free(handle);
        return SYSERR("failed to decode json; %s", error.text);
    }
    *obj = handle;
    return 0;
}

int kv_json_obj_decode_file(kv_json_obj **obj, const char *path)
{
    if (!path) {
        errno = EINVAL;
        return SYSERR_ERRNO("failed to open json file '%s'", "(null)");
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SYSERR_ERRNO("failed to open json file '%s'", path);
    kv_json_obj *handle = nullptr;
    if (!obj || *obj || !(handle = static_cast<kv_json_obj *>(calloc(1, sizeof(kv_json_obj))))) {
        if (obj && *obj)
            errno = 0;  // a filled variable is no system error
        close(fd);
        return SYSERR_ERRNO("failed to create json object");
    }
    json_error_t error;
    handle->value = json_load_callback(kv_json_obj_decode_file_cb, &fd, 0, &error);
    close(fd);
    if (!handle->value) {
        free(handle);
        return SYSERR("failed to decode json; %s", error.text);
    }
    *obj = handle;
    return 0;
}
