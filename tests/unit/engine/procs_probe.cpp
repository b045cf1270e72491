// Prints how many processes of the system hold the first argument within
// their own arguments ("<n>\n"), itself included: what another local user
// reading /proc/PID/cmdline could see of it.
#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '\0')
        return 2;
    const std::string wanted = argv[1];
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 3;
    int holders = 0;
    while (struct dirent *entry = readdir(proc)) {
        if (!isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (arguments.find(wanted) != std::string::npos)
            holders++;
    }
    closedir(proc);
    printf("%d\n", holders);
    return 0;
}
