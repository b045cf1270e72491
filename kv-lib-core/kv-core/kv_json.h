// JSON document helpers over jansson.
//
// Contract
// - Every operation returns 0 on success, 1 on failure.
// - Creating operations take the address of an empty handle variable; a
//   non-empty or missing variable fails and is left as it was. The caller owns
//   the new handle and releases it with kv_json_obj_free / kv_json_arr_free.
// - "put" operations (kv_json_obj_object, kv_json_obj_array, kv_json_arr_object)
//   add a reference of their own: the caller keeps and still releases its handle.
// - "get" operations returning a handle give a new handle with its own
//   reference: the child outlives the parent handle.
// - Texts returned by the string getters are borrowed from the document.
// - Unsigned 64-bit numbers keep their bits through kv_json_obj_number /
//   kv_json_obj_get_number; values that must read correctly as text are stored
//   as decimal strings (kv_json_obj_number_string).
// - Every document written is encoded with four-space indentation and sorted keys.
#ifndef KV_JSON_H
#define KV_JSON_H

#include <cstddef>
#include <cstdint>

struct json_t;

struct kv_json_obj {
    json_t *value;
    // scratch cursor used while encoding to or decoding from memory
    char *text;
    uint64_t position;
    uint64_t limit;
};

struct kv_json_arr {
    json_t *value;
};

int kv_json_obj_init(kv_json_obj **obj);
int kv_json_obj_free(kv_json_obj **obj);
int kv_json_arr_init(kv_json_arr **arr);
int kv_json_arr_free(kv_json_arr **arr);

int kv_json_obj_number(kv_json_obj *obj, const char *key, uint64_t value);
int kv_json_obj_string(kv_json_obj *obj, const char *key, const char *text, size_t length);
int kv_json_obj_null(kv_json_obj *obj, const char *key);
int kv_json_obj_number_string(kv_json_obj *obj, const char *key, uint64_t value);

int kv_json_obj_get_number(kv_json_obj *obj, const char *key, uint64_t *value);
int kv_json_obj_get_string(kv_json_obj *obj, const char *key, const char **text, size_t *length);
// 0 when the key holds null; 1 when it holds anything else or is missing.
int kv_json_obj_is_null(kv_json_obj *obj, const char *key);
int kv_json_obj_get_number_string(kv_json_obj *obj, const char *key, uint64_t *value);

int kv_json_obj_object(kv_json_obj *obj, const char *key, kv_json_obj *child);
int kv_json_obj_get_object(kv_json_obj *obj, const char *key, kv_json_obj **child);
int kv_json_obj_array(kv_json_obj *obj, const char *key, kv_json_arr *arr);
int kv_json_obj_get_array(kv_json_obj *obj, const char *key, kv_json_arr **arr);
int kv_json_obj_keys(kv_json_obj *obj, kv_json_arr **keys);
// Calls visit(key, length, context) for each member of obj, in the object's
// iteration order, every key included (the empty one too, which
// kv_json_obj_keys cannot list). 1, quietly and without a visit, when obj
// or visit is null or obj holds no object (an array, say).
int kv_json_obj_each_key(kv_json_obj *obj, void (*visit)(const char *key, size_t length, void *context),
                         void *context);

// True when obj holds a JSON object: a decoded text may hold any value (an
// array, a number), which no member operation can read. False for null.
bool kv_json_obj_holds_object(const kv_json_obj *obj);

int kv_json_arr_size(kv_json_arr *arr, size_t *count);
int kv_json_arr_object(kv_json_arr *arr, kv_json_obj *obj);
int kv_json_arr_get_object(kv_json_arr *arr, kv_json_obj **obj, size_t index);
int kv_json_arr_string(kv_json_arr *arr, const char *text, size_t length);
int kv_json_arr_get_string(kv_json_arr *arr, const char **text, size_t *length, size_t index);

// The encoder's growth rule: for a buffer of `capacity` bytes lacking
// `shortfall` bytes, the smallest k >= 1 with k * capacity >= shortfall gives
// the new capacity capacity * (k + 1). 0 when that overflows or capacity is 0.
size_t kv_json_grown_capacity(size_t capacity, size_t shortfall);
// New text (caller frees with free()); the length counts one terminating NUL.
// The buffer starts at 256 bytes and grows by kv_json_grown_capacity.
int kv_json_obj_encode_(kv_json_obj *obj, char **text, size_t *length);
// Writes the encoded text (no NUL, no final newline) atomically: a temporary
// file in the same directory, fsynced and renamed over path, then the
// directory fsynced. A failure leaves any previous file untouched.
int kv_json_obj_encode_file(kv_json_obj *obj, const char *path);
// length counts a terminating NUL: exactly the first length - 1 bytes are parsed.
int kv_json_obj_decode(kv_json_obj **obj, const char *text, size_t length);
int kv_json_obj_decode_file(kv_json_obj **obj, const char *path);

#endif
