// Users of every kind for the deployment tests: one maker, so the command
// lines and the user records are tried on the same users.
#ifndef DEPLOY_USERS_H
#define DEPLOY_USERS_H

#include <string>
#include <vector>

#include "deployUser.h"

namespace deploy_test {

using strings = std::vector<std::string>;

inline std::string s(const wxString &text)
{
    return text.utf8_string();
}

inline wxString w(const std::string &text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

struct UserKind {
    const char *deployment, *authentication, *administrator;
};

inline deployUser makeUser(const UserKind &kind, const std::string &secret = "pw-1")
{
    deployUser user;
    user.deployment = kind.deployment;
    user.authentication = kind.authentication;
    user.administrator = kind.administrator;
    user.keyPath = "/keys/id_rsa";
    user.keyPassword = "kp-" + secret;
    user.domain = "CORP";
    user.username = "alice";
    user.password = w("p-" + secret);
    user.rootPassword = w("r-" + secret);
    user.infiniteSubject = "no";
    return user;
}

}  // namespace deploy_test

#endif
