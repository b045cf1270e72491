// Prints each argument after the program name as "<length>:<bytes>\n", so a
// test can read back exactly what a shell handed over.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        size_t n = strlen(argv[i]);
        printf("%zu:", n);
        fwrite(argv[i], 1, n, stdout);
        putchar('\n');
    }
    return 0;
}
