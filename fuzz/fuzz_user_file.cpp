// libFuzzer harness for the user file loader: any input is decoded as Import
// Users decodes a file and loaded; the users loaded are written back as
// Export Users writes them and loaded again, which must give the same users
// with the same hosts (any disagreement aborts). Nothing may crash or leak.
//
// Build and run: see fuzz/README.md.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "deployUser.h"
#include "fuzz_input.h"
#include "kv_json.h"
#include "kv_log.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

std::string fields(const deployUser &u)
{
    std::string out;
    for (const wxString *f : {&u.deployment, &u.authentication, &u.administrator, &u.keyPath, &u.keyPassword,
                              &u.domain, &u.username, &u.password, &u.rootPassword, &u.infiniteSubject})
        out += f->utf8_string() + '\0';
    for (const auto &entry : u.hosts) {
        check(!entry.first.empty());
        check(entry.second && entry.second->host.utf8_string() == entry.first);
        check(entry.second->status.empty() && !entry.second->failed);
        out += entry.first + '\1';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kvfuzz::quiet_reports();
    kv_json_obj *doc = nullptr;
    if (!kvfuzz::decode_input(data, size, &doc))
        return 0;
    std::vector<std::unique_ptr<deployUser>> users;
    const int rc = kv_user_file_load(doc, users);
    kv_json_obj_free(&doc);
    check(rc == 0 || users.empty());
    if (users.empty())
        return 0;
    for (const auto &user : users)
        check(user->busy == 0);

    std::vector<const deployUser *> out;
    for (const auto &user : users)
        out.push_back(user.get());
    kv_json_obj *written = nullptr;
    check(kv_user_file_build(out, &written) == 0);
    std::vector<std::unique_ptr<deployUser>> again;
    check(kv_user_file_load(written, again) == 0);
    kv_json_obj_free(&written);
    check(again.size() == users.size());
    for (size_t i = 0; i < users.size(); i++)
        check(fields(*again[i]) == fields(*users[i]));
    return 0;
}
